// The confirmation prompt's texts and their word wrapping; no Windows header.
#pragma once

#include <string>

// What STEP_DETECT found; the flags steer the sequence, the versions word the prompt.
struct DetectionFlags {
    bool darvello15Found = false;
    bool darvello10Found = false;
    bool mySqlFound = false;
};

// The confirmation message for the findings (lead paragraph included), before wrapping;
// empty when no prompt is needed.
std::wstring PromptText(const DetectionFlags& found, const std::wstring& mySqlVersion,
                        const std::wstring& darvello10Version);

// The question of a run that finds an unfinished upgrade on record and 1.0 gone, before
// wrapping: what the earlier run removed and what this one will do. mySqlLeft: the MySQL
// server is still installed (its removal failed), and goes now.
std::wstring FinishPromptText(const std::wstring& darvello10Version,
                              const std::wstring& mySqlVersion, bool mySqlLeft);

// Word-wraps at the first space at or after the 51st character of a line; existing line
// feeds end a line early; a trailing line feed is dropped.
std::wstring WrapPromptText(const std::wstring& text);
