// The confirmation prompt: its texts and their word wrapping.
#include "PromptText.h"

// Builds the confirmation message from the detection flags and breaks long text into lines.
// PromptText chooses one of three wordings or an empty string, and WrapPromptText works on any
// text, keeping the paragraph breaks it finds. Neither function keeps state.
std::wstring PromptText(const DetectionFlags& found, const std::wstring& mySqlVersion,
                        const std::wstring& darvello10Version) {
    const std::wstring lead =
        L"Before proceeding with the upgrade, we recommend you back up your Darvello database "
        L"and configuration files. For help, please refer to the Darvello documentation.\n\n";
    // Tested first because the two single-product conditions below are also true when both
    // products are found.
    if (found.darvello10Found && found.mySqlFound)
        return lead + L"Older versions of Korvath Velmora Darvello (" + darvello10Version +
               L") and Velmora MySQL Server (" + mySqlVersion +
               L") have been detected. Proceeding with the installation will replace them with "
               L"the Darvello and MySQL versions included in this package.\n\nDo you wish to "
               L"proceed?";
    if (found.mySqlFound)
        return lead + L"An older version of Velmora MySQL Server (" + mySqlVersion +
               L") has been detected. Proceeding with the installation will replace it with the "
               L"MySQL version included in this package.\n\nDo you wish to proceed?";
    if (found.darvello10Found)
        return lead + L"An older version of Korvath Velmora Darvello (" + darvello10Version +
               L") has been detected. Proceeding with the installation will replace it with the "
               L"Darvello version included in this package.\n\nDo you wish to proceed?";
    // PromptNeeded in SetupSequence.cpp tests the same two flags, so a new wording here needs a
    // matching change there.
    return std::wstring();
}

std::wstring FinishPromptText(const std::wstring& darvello10Version,
                              const std::wstring& mySqlVersion, bool mySqlLeft) {
    std::wstring removed = L"Korvath Velmora Darvello " + darvello10Version;
    if (!mySqlVersion.empty() && !mySqlLeft)
        removed += L" and Velmora MySQL Server " + mySqlVersion;
    std::wstring text = L"An earlier run of this setup removed " + removed +
                        L", but Korvath Velmora Darvello has not been installed since.\n\n"
                        L"Setup will now finish that upgrade: ";
    if (mySqlLeft) text += L"it removes Velmora MySQL Server " + mySqlVersion + L", then ";
    return text + L"it installs Korvath Velmora Darvello with the configuration saved from the "
                  L"older version.\n\nDo you wish to proceed?";
}

std::wstring WrapPromptText(const std::wstring& text) {
    const size_t kLine = 50;
    std::wstring result;
    size_t pos = 0;  // start of the remainder
    while (pos < text.size()) {
        const size_t left = text.size() - pos;
        if (left <= kLine) {
            result.append(text, pos, left);
            break;
        }
        // Index pos + 50 is the 51st character of the line. With the next space at pos + 53, the
        // line gets 53 characters, the space becomes the line feed, and the next line starts at
        // pos + 54.
        const size_t wrap = text.find(L' ', pos + kLine);
        const size_t feed = text.find(L'\n', pos);
        // A line feed before the wrapping space wins, and counting starts afresh behind it.
        if (feed != std::wstring::npos && (wrap == std::wstring::npos || feed < wrap)) {
            result.append(text, pos, feed + 1 - pos);
            pos = feed + 1;
        } else if (wrap == std::wstring::npos) {
            // With neither a space nor a line feed ahead, the rest stays in one piece, since words
            // are not split.
            result.append(text, pos, std::wstring::npos);
            break;
        } else {
            result.append(text, pos, wrap - pos);
            result += L'\n';
            pos = wrap + 1;
        }
    }
    // Only one line feed goes: "a\n\n" becomes "a\n".
    if (!result.empty() && result.back() == L'\n') result.pop_back();
    return result;
}
