// The wrapper's three logs and size rotation.
#pragma once

#include <windows.h>

#include <string>

constexpr DWORD WrapperLogCutoff = 1048576;

void SetErrLogPath(const std::wstring& path);
void SetOutLogPath(const std::wstring& path);
void SetWrapperLogPath(const std::wstring& path);

void WriteErrLog(const std::wstring& text);
void WriteOutLog(const std::wstring& text);
void WriteWrapperLog(const std::wstring& text);

void RotateLogIfNeeded(const std::wstring& path, DWORD sizeCutoff);
