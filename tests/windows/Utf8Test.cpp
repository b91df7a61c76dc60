// The system's UTF-16 texts (arguments, folder names) as the program's UTF-8.
#include <gtest/gtest.h>

#include <string>

#include "platform/win32/Utf8.h"

TEST(Utf8, TheSystemsTextsBecomeUtf8WholeAndABrokenOneStaysReadable)
{
    const struct
    {
        std::wstring wide;
        std::string utf8;
    } cases[] = {
        {L"", ""},
        {L"C:\\Users\\Jos\u00e9\\Downloads", "C:\\Users\\Jos\xc3\xa9\\Downloads"},
        {L"\u041f\u0451\u0442\u0440", "\xd0\x9f\xd1\x91\xd1\x82\xd1\x80"},  // a Cyrillic user name
        {L"\U0001F3B9.bin", "\xf0\x9f\x8e\xb9.bin"},                        // a surrogate pair
        {std::wstring(L"a") + wchar_t(0xD800) + L"b",
         "a\xef\xbf\xbd"
         "b"},                                               // an unpaired surrogate: U+FFFD
        {std::wstring(L"a\0b", 3), std::string("a\0b", 3)},  // the length, not the first 0
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::win32::ToUtf8(c.wide), c.utf8);
}
