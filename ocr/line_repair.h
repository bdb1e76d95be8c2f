#pragma once

#include <string>
#include <string_view>

namespace tavrin::ocr {

/// Gives a line with Han characters (`hasHan`) the punctuation a Chinese writer types, where
/// Tesseract's Chinese model read full-width marks as ASCII ones, often with a space beside them
/// ("吗?", "太好了! 我们", "注意: 会议"). A line without Han comes back unchanged. In a Han line:
/// - , . ? ! : ; ( ) become ，。？！：；（） when the nearest character on either side, blanks
///   skipped, is a Han character or a full-width mark (，。？！：；（）、《》〈〉「」『』【】〔〕);
///   "." only when that character is on its left and no letter, digit or "." touches it. A , . or
///   : between two digits stays (3.5, 10:30, 1,280).
/// - 〈 whose next bracket is ) or ） becomes （: Tesseract's reading of a full-width "(".
/// - Double quotes: a curly one (“ ”) that ends the line becomes ”, one that begins it “, others
///   stay. Straight ones (") are set only when the line has an even number of them: at the ends
///   as the curly ones, elsewhere ” while a quotation is open and “ otherwise.
/// - Blanks between a full-width mark and anything, or between a Han character and a double
///   quote, are dropped.
/// Bytes that are not UTF-8 stay as they are.
std::string fixChinesePunctuation(std::string_view line);

/// Mends the dollar sign after NT, US and HK at the start of a word (no ASCII letter or digit
/// before them), which Tesseract reads as "S", or with an "S", "5" or "9" before it: "NTS1,280",
/// "NTS 1,280", "NTS$1,280", "HK5$20" → "NT$1,280", "NT$ 1,280", "NT$1,280", "HK$20". An "S" is
/// taken for the sign only when digits follow it, with at most one space between. "№T" before a
/// sign, the Russian model's NT, becomes "NT". Everything else stays; a sign read as a digit
/// ("HK920") is beyond telling.
std::string fixCurrencySigns(std::string_view line);

} // namespace tavrin::ocr
