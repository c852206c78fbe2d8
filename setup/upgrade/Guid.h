// GUID forms that Windows Installer uses in the registry. No Windows headers here.
#pragma once

#include <string>

// Registry form: {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}, 38 characters.
constexpr int kRegistryGuidLength = 38;
// Packed form used for upgrade-code key names and product-code value names.
constexpr int kPackedGuidLength = 32;

// guid: 38 characters in registry form; packed: room for 33 characters (32 and a NUL).
// Neither direction validates or changes the case of what it copies.
void PackGuid(const wchar_t* guid, wchar_t* packed);
// packed: 32 characters; guid: room for 39 characters (38 and a NUL).
void UnpackGuid(const wchar_t* packed, wchar_t* guid);

std::wstring PackGuid(const std::wstring& guid);
std::wstring UnpackGuid(const std::wstring& packed);

// True for exactly "{8-4-4-4-12}" with hexadecimal digits: a product code that may stand
// unquoted in a command line.
bool IsRegistryGuid(const std::wstring& text);
