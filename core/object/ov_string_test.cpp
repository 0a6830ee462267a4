/*
 * Checks strings, views, formatting, splitting and the buffer pool through their visible results.
 * Sharing is checked by comparing character addresses and holder counts, which tells a shared
 * buffer from an equal copy. The pool and its allowances are state outside the strings, so the
 * tests that count live buffers take a baseline first and expect to return to it.
 */
#include "core/object/ov_string.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base/string_format.h"
#include "core/object/leak_check_root.h"
#include "core/object/ov_const_string.h"
#include "core/object/ov_string_array.h"
#include "core/object/string_buffer_pool.h"

namespace {

// Goes by length rather than by a NUL, so that embedded zeros and unterminated views compare in
// full.
std::string Text(const IOVConstString& s) {
  return std::string(s.GetData(), static_cast<size_t>(s.GetLength()));
}

TEST(OVString, EmptyStringsOwnNoBuffer) {
  OVString none;
  OVString fromNull(static_cast<const char*>(nullptr));
  OVString fromNullWithLength(nullptr, 4);
  for (const OVString* s : {&none, &fromNull, &fromNullWithLength}) {
    EXPECT_EQ(s->GetLength(), 0);
    EXPECT_STREQ(s->GetCString(), "");
    EXPECT_EQ(s->GetShareCount(), 0);
  }
  OVConstString empty;
  OVString fromEmptyView(&empty);
  EXPECT_EQ(fromEmptyView.GetShareCount(), 0);
}

TEST(OVString, LengthsAndEmbeddedZeros) {
  // The literal holds five characters and its own NUL; -1 stops at the embedded zero after two,
  // while 5 takes it as an ordinary character.
  OVString upToNul("ab\0cd", -1);
  EXPECT_EQ(upToNul.GetLength(), 2);
  OVString exact("ab\0cd", 5);
  EXPECT_EQ(exact.GetLength(), 5);
  EXPECT_EQ(Text(exact), std::string("ab\0cd", 5));
  EXPECT_EQ(exact.GetCString()[5], 0);
}

TEST(OVString, CopiesShareUntilWritten) {
  auto* a = new OVString("Maps");
  OVString b(*a);
  EXPECT_EQ(a->GetCString(), b.GetCString()) << "a copy shares the characters";
  EXPECT_EQ(b.GetShareCount(), 2);
  OVConstString tail("!");
  ASSERT_EQ(b.Append(&tail), 0);
  EXPECT_EQ(Text(*a), "Maps");
  EXPECT_EQ(Text(b), "Maps!");
  EXPECT_EQ(a->GetShareCount(), 1);
  OVString c(*a);
  delete a;
  EXPECT_EQ(Text(c), "Maps") << "the last holder keeps the buffer";
  EXPECT_EQ(c.GetShareCount(), 1);
}

TEST(OVString, ShareAndSelfOperations) {
  OVString a("abc");
  a.Share(a);
  EXPECT_EQ(Text(a), "abc");
  EXPECT_EQ(a.GetShareCount(), 1);

  OVString b;
  b.Share(a);
  EXPECT_EQ(a.GetShareCount(), 2);
  b.Share(OVString());
  EXPECT_EQ(a.GetShareCount(), 1);
  EXPECT_EQ(b.GetLength(), 0);

  ASSERT_EQ(a.Append(&a), 0);
  EXPECT_EQ(Text(a), "abcabc");
  // Growing well past the capacity while the tail is the string itself.
  for (int i = 0; i < 4; ++i) ASSERT_EQ(a.Append(&a), 0);
  // Four doublings of 6 characters: 12, 24, 48, 96. The last six start at 90.
  EXPECT_EQ(a.GetLength(), 6 * 16);
  EXPECT_EQ(Text(a).substr(90), "abcabc");

  // The source lies inside the buffer being assigned to, so Assign must have its characters out
  // before that buffer is overwritten or given up.
  OVConstString inner(a.GetCString() + 3, 3);
  ASSERT_EQ(a.Assign(&inner), 0);
  EXPECT_EQ(Text(a), "abc");
}

TEST(OVString, SetLengthOnSharedBufferCopiesThePrefix) {
  OVString a("0123456789");
  OVString b(a);
  char* chars = b.SetLength(3);
  ASSERT_NE(chars, nullptr);
  EXPECT_STREQ(b.GetCString(), "012");
  EXPECT_EQ(Text(a), "0123456789");
  EXPECT_EQ(a.GetShareCount(), 1);
  EXPECT_EQ(b.GetShareCount(), 1);
}

TEST(OVString, ReserveGrowsExactly) {
  OVString a("ab");
  ASSERT_TRUE(a.Reserve(100, true));
  EXPECT_EQ(Text(a), "ab");
  OVString b(a);
  // The shared buffer already has at least 100 bytes, more than asked for; b still has to get its
  // own, and without keepContents it comes back empty.
  ASSERT_TRUE(b.Reserve(10, false));
  EXPECT_EQ(Text(a), "ab") << "a shared buffer is left to its other holder";
  EXPECT_EQ(b.GetLength(), 0);
}

TEST(StringBufferAllowance, BoundsTheRecordsOfAThreadAndNests) {
  int32_t live = LiveStringBufferCount();
  {
    StringBufferAllowance outer(3);
    OVString a("a"), b("b");
    {
      StringBufferAllowance inner(1);
      OVString c("c");
      OVString d("d");  // past the inner allowance: no buffer
      EXPECT_STREQ("c", c.GetCString());
      EXPECT_EQ(0, d.GetLength());
      EXPECT_EQ(1, inner.used());
    }
    OVString e("e");
    OVString f("f");  // the outer one's fourth
    EXPECT_STREQ("e", e.GetCString());
    EXPECT_EQ(0, f.GetLength());
    // a, b and e make up the 3; c, made under the inner allowance, does not count here.
    EXPECT_EQ(3, outer.used());
  }
  EXPECT_EQ(live, LiveStringBufferCount());
  OVString g("g");  // no allowance left in force
  EXPECT_STREQ("g", g.GetCString());
}

TEST(OVConstString, ViewsAndTheirTerminatedCopy) {
  OVConstString literal("abc");
  EXPECT_TRUE(literal.IsTerminated());
  EXPECT_EQ(literal.GetCString(), literal.GetData());

  const char text[] = "abcdef";
  // The character after the view is d, not NUL, so GetCString cannot hand out text itself and has
  // to make a terminated copy.
  OVConstString view(text, 3);
  EXPECT_FALSE(view.IsTerminated()) << "an explicit length never counts as terminated";
  const char* copy = view.GetCString();
  EXPECT_STREQ(copy, "abc");
  EXPECT_NE(copy, text);
  EXPECT_EQ(view.GetCString(), copy) << "the copy is made once";

  OVConstString null(static_cast<const char*>(nullptr));
  EXPECT_EQ(null.GetLength(), 0);
  EXPECT_STREQ(null.GetCString(), "");

  OVString owner("xyz");
  OVConstString ofString(&owner);
  EXPECT_TRUE(ofString.IsTerminated());
  EXPECT_EQ(ofString.GetCString(), owner.GetCString());
}

TEST(FormatString, Conversions) {
  OVString name("Maps");
  OVConstString f1("%d%%");
  EXPECT_EQ(Text(FormatString(&f1, 5)), "5%");
  // A lone % at the end is dropped, and an unknown conversion such as %q leaves its letter.
  OVConstString f2("100%");
  EXPECT_EQ(Text(FormatString(&f2)), "100");
  OVConstString f3("%q");
  EXPECT_EQ(Text(FormatString(&f3)), "q");
  OVConstString f4("[%s] %d/%d");
  EXPECT_EQ(Text(FormatString(&f4, &name, -3, 7)), "[Maps] -3/7");
  EXPECT_EQ(Text(FormatString(&f4, nullptr, 1)), "[] 1/")
      << "null and missing arguments add nothing";
  // The length cuts the format after X, so the Y that follows in memory must not appear.
  OVConstString unterminated("%sXY", 3);
  EXPECT_EQ(Text(FormatString(&unterminated, &name)), "MapsX");
}

TEST(FormatNumber, SignedAndUnsigned) {
  EXPECT_EQ(Text(FormatNumber(-1, false)), "4294967295");
  EXPECT_EQ(Text(FormatNumber(-1, true)), "-1");
  // The magnitude 2147483648 does not fit in int32_t, so negating the value in that type would
  // overflow.
  EXPECT_EQ(Text(FormatNumber(INT32_MIN, true)), "-2147483648");
}

TEST(SplitString, PiecesAndMinimumCount) {
  // A trailing empty piece is left out unless minCount asks for more pieces: "a,b," gives 2 at -1
  // and 3 at 4. The result is not padded up to the minimum, as the empty source with 3 gives two
  // pieces.
  struct Case {
    const char* source;
    int32_t minCount;
    std::vector<std::string> pieces;
  } cases[] = {
      {"a,b", -1, {"a", "b"}},  {"a,,b", -1, {"a", "", "b"}},
      {"a,b,", -1, {"a", "b"}}, {"a,b,", 4, {"a", "b", ""}},
      {"", 3, {"", ""}},        {",", -1, {""}},
  };
  OVStringArray out;
  OVConstString stale("stale");
  // SplitString must clear what the list held, here and between the cases, which share out.
  out.AddString(&stale, nullptr);
  for (const Case& c : cases) {
    OVConstString source(c.source);
    ASSERT_EQ(SplitString(&source, ',', c.minCount, &out), 0);
    std::vector<std::string> got;
    for (int32_t i = 0; i < out.GetCount(); ++i) got.push_back(Text(*out.Get(i)));
    EXPECT_EQ(got, c.pieces) << c.source << " min " << c.minCount;
  }
}

TEST(StringBufferPool, HoldsAtMost65536LiveBuffers) {
  int32_t before = LiveStringBufferCount();
  // Empty strings own no buffer, so the vector takes no pool records until the Assign calls.
  std::vector<OVString> strings(kOVStringPoolCapacity + 1);
  OVConstString text("x");
  int32_t made = 0;
  int rc = 0;
  for (OVString& s : strings) {
    rc = s.Assign(&text);
    if (rc != 0) break;
    ++made;
  }
  EXPECT_EQ(rc, 2) << "the 65,537th live buffer cannot be had";
  EXPECT_EQ(made + before, kOVStringPoolCapacity);
  EXPECT_EQ(LiveStringBufferCount(), kOVStringPoolCapacity);
  OVString extra("y");
  EXPECT_EQ(extra.GetLength(), 0) << "a constructor that cannot assign leaves the string empty";
  strings.clear();
  EXPECT_EQ(LiveStringBufferCount(), before);
  OVString again("z");
  EXPECT_EQ(Text(again), "z") << "freed records are used again";
}

#ifdef MV_LEAK_CHECKER
// The records live in pages taken from the system; the characters they point
// to must not look leaked while their strings are alive (a long-lived string,
// such as a server's database path, is checked many times in a fuzz run).
TEST(StringBufferPool, LiveCharactersAreNotReportedAsLeaks) {
  OVString kept("characters reached only through a pool record");
  // The recoverable check returns 0 when it finds no leak, and lets the process go on if it does.
  EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
  EXPECT_EQ(Text(kept), "characters reached only through a pool record");
}
#endif

}  // namespace
