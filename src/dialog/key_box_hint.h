#pragma once

#include <windows.h>

namespace dialog {

// What an empty key box says, in grey, while its record holds a key: the
// key itself is never shown.
inline constexpr wchar_t keyStoredHint[] =
    L"A private key is stored, protected for this Windows account. Paste another one here to replace it.";

// Makes `keyBox` (a multi-line edit box, where Windows draws no cue banner)
// draw the hint while it is empty and marked as holding a stored key. Once
// per box; the box undoes it when it is destroyed.
void drawKeyHintIn(HWND keyBox);
// Marks whether the record behind `keyBox` holds a stored key.
void markKeyStored(HWND keyBox, bool stored);

}  // namespace dialog
