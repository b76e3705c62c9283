// The About page's data, the same in both editions: the program's version and the support links.
#pragma once

#include "vcl.h"

// The maker's support addresses, shown when "Korvanta.ini" names none.
inline constexpr const char* kDefaultSupportEmail = "support@korvanta.com";
inline constexpr const char* kDefaultSupportWebsite = "http://www.korvanta.com";

// version gets "1.0.0.69". With CustomID 1 the four support labels are hidden; otherwise they are
// shown and the two links read from "<system directory>\Korvanta.ini", section "Link", keys "Email"
// and "Website" (up to 259 characters), the maker's addresses when the file or a key is missing.
void FillAboutData(TLabel* version, TLabel* emailHeading, TLabel* email, TLabel* websiteHeading, TLabel* website);
