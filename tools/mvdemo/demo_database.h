#pragma once
#include <string>

// The demo master card database: cards of all seven kinds, images inside
// 10000..10999, inside 11000..11999 and outside both, news pages, generic
// objects in categories 1 to 9 (collections among them), and the
// required-elements object (0x0A000000) listing some of the images and some
// of the generic objects. Built through MVDatabase, as the loader stores items.
namespace mvdemo {

// Creates (or replaces) the database file. 0, or the database's result code
// with `error` set.
int BuildDemoDatabase(const std::string& path, std::string* error);

// A large master database for measuring and stress runs, `scale` >= 1:
// 1000 x scale cards of every kind; 250 x scale images of 4 KiB, up to 1000 of
// them in 11000..11999, up to 1000 in 10000..10999 and the rest above both
// ranges (a client fetches at most 2000); 10 x scale news pages; 50 x scale
// generic objects in categories 1 to 9, all of them required, with the
// required-elements object listing the first ten images of each range.
int BuildScaledDemoDatabase(const std::string& path, int scale, std::string* error);

}  // namespace mvdemo
