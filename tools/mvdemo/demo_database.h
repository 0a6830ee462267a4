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

}  // namespace mvdemo
