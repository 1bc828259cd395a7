// The address parser: the forms the socket control and the SOCKS request
// hand it, every row of its state machine, and hostile text.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <random>
#include <string>
#include <vector>

#include "base/IpUtils.h"

using namespace std::string_literals;

namespace {

struct TParsed
{
    TIpAddrRec Rec;
    bool Ok = false;
};

TParsed Parse(const std::string &Text)
{
    TParsed P;
    P.Ok = ParseAddress(Text, P.Rec);
    return P;
}

// Expected record in one line: fields not named must come out empty (Path "/").
struct TExpect
{
    const char *Text;
    bool Ok;
    const char *Scheme = "";
    const char *UserName = "";
    const char *Password = "";
    const char *Host = "";
    const char *Port = "";
    const char *Path = "/";
    const char *Fragment = "";
    const char *Query = "";
    char QueryDelimiter = '\0';
};

void CheckAll(const std::vector<TExpect> &Cases)
{
    for (const TExpect &E : Cases) {
        SCOPED_TRACE(std::string("text '") + E.Text + "'");
        const TParsed P = Parse(E.Text);
        EXPECT_EQ(P.Ok, E.Ok);
        EXPECT_EQ(P.Rec.Scheme, E.Scheme);
        EXPECT_EQ(P.Rec.UserName, E.UserName);
        EXPECT_EQ(P.Rec.Password, E.Password);
        EXPECT_EQ(P.Rec.Host, E.Host);
        EXPECT_EQ(P.Rec.Port, E.Port);
        EXPECT_EQ(P.Rec.Path, E.Path);
        EXPECT_EQ(P.Rec.Fragment, E.Fragment);
        EXPECT_EQ(P.Rec.Query, E.Query);
        EXPECT_EQ(P.Rec.QueryDelimiter, E.QueryDelimiter);
    }
}

} // namespace

TEST(ParseAddress, ConnectAddressesAndUrls)
{
    CheckAll({
        {.Text = "10.1.2.3:2121", .Ok = true, .Host = "10.1.2.3", .Port = "2121"},
        // A bare name ends in the word state: not a complete form.
        {.Text = "myhost", .Ok = false, .Host = "myhost"},
        // A dotless name before ':' is taken for a scheme.
        {.Text = "myhost:21", .Ok = false, .Scheme = "myhost", .Host = "21"},
        // A dotless first word before '/' starts a relative path.
        {.Text = "myhost/dir", .Ok = true, .Path = "myhost/dir"},
        {.Text = "a.b:21", .Ok = true, .Host = "a.b", .Port = "21"},
        {.Text = "a.b:21x", .Ok = false, .Host = "a.b", .Port = "21"},
        {.Text = "ftp://joe:s3cret@10.0.0.9/dir", .Ok = true, .Scheme = "ftp", .UserName = "joe",
         .Password = "s3cret", .Host = "10.0.0.9", .Path = "/dir"},
        // Without the scheme the user name is taken for one.
        {.Text = "joe:s3cret@10.0.0.9", .Ok = true, .Scheme = "joe", .UserName = "s3cret",
         .Host = "10.0.0.9"},
        {.Text = "C:\\temp\\x.txt", .Ok = true, .Path = "C:\\temp\\x.txt"},
        {.Text = "/pub/file?x=1#frag", .Ok = true, .Path = "/pub/file", .Query = "x=1#frag",
         .QueryDelimiter = '?'},
        {.Text = " 10.0.0.1 ", .Ok = true, .Host = "10.0.0.1"},
        {.Text = "ftp://10.0.0.9/a b/c", .Ok = false, .Scheme = "ftp", .Host = "10.0.0.9", .Path = "/a"},
        {.Text = "", .Ok = false},
        {.Text = "localhost:2121", .Ok = false, .Scheme = "localhost", .Host = "2121"},
    });
}

TEST(ParseAddress, StartAndLeadingRows)
{
    CheckAll({
        {.Text = "./rel", .Ok = true, .Path = "./rel"},
        {.Text = "\\share\\x", .Ok = true, .Path = "\\share\\x"},
        {.Text = "@host", .Ok = false},                       // other at start: error
        {.Text = "-host", .Ok = false},                       // '-' only after blanks
        {.Text = "  -host", .Ok = false, .Host = "-host"},    // leading blanks, then '-'
        {.Text = " _h", .Ok = false, .Host = "_h"},
        {.Text = "  /pub", .Ok = true, .Path = "/pub"},
        {.Text = " 7", .Ok = true, .Host = "7"},
        {.Text = " #", .Ok = false},
        {.Text = "   ", .Ok = false},
    });
}

TEST(ParseAddress, WordRows)
{
    CheckAll({
        // '/' after a dotted word: that word is the host.
        {.Text = "a.b/dir", .Ok = true, .Host = "a.b", .Path = "/dir"},
        {.Text = "a.b\\dir", .Ok = true, .Host = "a.b", .Path = "\\dir"},
        // '|' is a drive colon too.
        {.Text = "C|\\dir", .Ok = true, .Path = "C|\\dir"},
        {.Text = "user@host.example", .Ok = true, .UserName = "user", .Host = "host.example"},
        // Any other character ends the word as the host and is dropped.
        {.Text = "myhost ", .Ok = true, .Host = "myhost"},
        {.Text = "myhost#x", .Ok = true, .Host = "myhostx"},
        // After a scheme, a word before '/' is the host even without a dot.
        {.Text = "ftp://server/pub", .Ok = true, .Scheme = "ftp", .Host = "server", .Path = "/pub"},
    });
}

TEST(ParseAddress, WordColonRows)
{
    CheckAll({
        // a second word followed by ':' after a scheme
        {.Text = "ftp:host:21", .Ok = true, .Scheme = "ftp", .Host = "host", .Port = "21"},
        {.Text = "ftp:host:/x", .Ok = false, .Scheme = "host", .Host = "x"},
        {.Text = "ftp:user::pw", .Ok = false, .Scheme = "ftp", .UserName = "user", .Password = "pw"},
        {.Text = "ftp:user:pw", .Ok = false, .Scheme = "ftp", .UserName = "user", .Password = "pw"},
        // an unlisted character leaves everything as it was
        {.Text = "ftp:host:-", .Ok = false, .Scheme = "ftp", .Host = "host"},
    });
}

TEST(ParseAddress, AfterSchemeAndLocalPathRows)
{
    CheckAll({
        {.Text = "file:./x", .Ok = true, .Scheme = "file", .Path = "./x"},
        {.Text = "file:\\\\srv\\x", .Ok = true, .Scheme = "file", .Path = "\\\\srv\\x"},
        {.Text = "ftp:///x", .Ok = false, .Scheme = "ftp", .Host = "x"},
        {.Text = "C:\\a#frag", .Ok = true, .Path = "C:\\a", .Fragment = "frag"},
        {.Text = "C:\\a&q=1", .Ok = true, .Path = "C:\\a", .Query = "q=1", .QueryDelimiter = '&'},
        {.Text = "C:\\a#f?q", .Ok = true, .Path = "C:\\a", .Fragment = "f", .Query = "q",
         .QueryDelimiter = '?'},
        // blanks are kept inside a local path, trimmed at its ends
        {.Text = "C:\\My Files\\a b ", .Ok = true, .Path = "C:\\My Files\\a b"},
    });
}

TEST(ParseAddress, HostPortAndUserRows)
{
    CheckAll({
        {.Text = "10.0.0.9/pub", .Ok = true, .Host = "10.0.0.9", .Path = "/pub"},
        {.Text = "10.0.0.9!", .Ok = true, .Host = "10.0.0.9"},  // unlisted: ignored
        {.Text = "10.0.0.9:21 ", .Ok = true, .Host = "10.0.0.9", .Port = "21"},
        {.Text = "10.0.0.9:21/pub", .Ok = true, .Host = "10.0.0.9", .Port = "21", .Path = "/pub"},
        {.Text = "10.0.0.9:21 x", .Ok = false, .Host = "10.0.0.9", .Port = "21"},
        {.Text = "ftp://joe@10.0.0.9", .Ok = true, .Scheme = "ftp", .UserName = "joe", .Host = "10.0.0.9"},
        // a one-letter word after a scheme, then ':' is a drive
        {.Text = "ftp:c:\\x@y", .Ok = true, .Scheme = "ftp", .Path = "c:\\x@y"},
        {.Text = "ftp://joe|pw@h.x", .Ok = true, .Scheme = "ftp", .UserName = "joe", .Password = "pw",
         .Host = "h.x"},
        // password bytes are taken as they come, blanks and ':' included
        {.Text = "ftp://joe:p w:d@h.x", .Ok = true, .Scheme = "ftp", .UserName = "joe",
         .Password = "p w:d", .Host = "h.x"},
        // no '@' anywhere: the word after the scheme reads as user and password
        {.Text = "ftp://joe:pw", .Ok = false, .Scheme = "ftp", .UserName = "joe", .Password = "pw"},
    });
}

TEST(ParseAddress, PathFragmentQueryAndTrailingRows)
{
    CheckAll({
        {.Text = "/pub#frag", .Ok = true, .Path = "/pub", .Fragment = "frag"},
        {.Text = "/a&b", .Ok = true, .Path = "/a", .Query = "b", .QueryDelimiter = '&'},
        {.Text = "/a#f g", .Ok = true, .Path = "/a", .Fragment = "f g"},
        {.Text = "/a#f?q", .Ok = true, .Path = "/a", .Fragment = "f", .Query = "q", .QueryDelimiter = '?'},
        {.Text = "/a?q ", .Ok = true, .Path = "/a", .Query = "q", .QueryDelimiter = '?'},
        {.Text = "/a?q r", .Ok = false, .Path = "/a", .Query = "q", .QueryDelimiter = '?'},
        {.Text = "/a    ", .Ok = true, .Path = "/a"},
    });
}

TEST(ParseAddress, ReusedRecordIsClearedExceptQueryDelimiter)
{
    TIpAddrRec Rec;
    ASSERT_TRUE(ParseAddress("ftp://joe:pw@10.0.0.9:21/a#f?q", Rec));
    EXPECT_EQ(Rec.Port, "21");
    EXPECT_FALSE(ParseAddress("myhost", Rec));
    EXPECT_EQ(Rec.Scheme, "");
    EXPECT_EQ(Rec.UserName, "");
    EXPECT_EQ(Rec.Password, "");
    EXPECT_EQ(Rec.Host, "myhost");
    EXPECT_EQ(Rec.Port, "");
    EXPECT_EQ(Rec.Path, "/");
    EXPECT_EQ(Rec.Fragment, "");
    EXPECT_EQ(Rec.Query, "");
    // Callers hand in a fresh record; the delimiter is documented to stay.
    EXPECT_EQ(Rec.QueryDelimiter, '?');
}

TEST(ParseAddress, HostileTextEndsCleanly)
{
    // Very long text in every accumulating state.
    const std::string Long(4 << 20, 'a');
    EXPECT_EQ(Parse(Long).Rec.Host.size(), Long.size());
    EXPECT_EQ(Parse("/" + Long).Rec.Path.size(), Long.size() + 1);
    EXPECT_EQ(Parse("1" + Long + ":" + std::string(1 << 20, '9')).Rec.Port.size(), size_t(1) << 20);
    EXPECT_EQ(Parse("ftp://user:" + Long + "@h").Rec.Password, Long);

    // NUL and 0xFF bytes: never letters or digits.
    const std::string Nul("10.0.0.1\0:21", 12);
    TParsed P = Parse(Nul);
    EXPECT_EQ(P.Rec.Host, "10.0.0.1");
    EXPECT_EQ(P.Rec.Port, "21");
    EXPECT_FALSE(Parse(std::string("\0host", 5)).Ok);
    EXPECT_FALSE(Parse("\xFF\xFF").Ok);
    // Bytes that are not host characters are skipped inside a host name.
    P = Parse("h\xC3\xA9llo.example:21");
    EXPECT_EQ(P.Rec.Host, "hllo.example");
    EXPECT_EQ(P.Rec.Port, "21");
    P = Parse("/pub/\xFF\0x\0"s);
    EXPECT_TRUE(P.Ok);
    EXPECT_EQ(P.Rec.Path, "/pub/\xFF\0x\0"s);
}

TEST(ParseAddress, RandomTextKeepsHostAndPortClean)
{
    // Host and Port go to the resolver and the port conversion. Port holds
    // only digits. Host holds only host characters unless a scheme was seen:
    // the byte right after the scheme starts a word whatever it is, so
    // "ftp:&x" gives Host "&x" (the resolver then refuses it).
    const std::string Alphabet = std::string("aZ09.-_ :|@/\\#?&\xFF\x80\t", 19) + std::string(1, '\0');
    std::mt19937 Rng(12345);
    std::uniform_int_distribution<size_t> Pick(0, Alphabet.size() - 1);
    std::uniform_int_distribution<int> Len(0, 24);
    auto IsHostChar = [](unsigned char C) { return isalnum(C) || C == '.' || C == '-' || C == '_'; };
    int Odd = 0;
    for (int I = 0; I < 100000; ++I) {
        std::string T;
        const int N = Len(Rng);
        for (int J = 0; J < N; ++J)
            T += Alphabet[Pick(Rng)];
        const TParsed P = Parse(T);
        const bool Clean = std::all_of(P.Rec.Host.begin(), P.Rec.Host.end(),
                                       [&](char C) { return IsHostChar(static_cast<unsigned char>(C)); });
        if (!Clean) {
            ASSERT_FALSE(P.Rec.Scheme.empty()) << "text: " << T;
            ++Odd;
        }
        for (unsigned char C : P.Rec.Port)
            ASSERT_TRUE(C >= '0' && C <= '9') << "text: " << T;
        ASSERT_TRUE(P.Rec.QueryDelimiter == 0 || P.Rec.QueryDelimiter == '?' || P.Rec.QueryDelimiter == '&');
        ASSERT_FALSE(P.Rec.Path.empty());
    }
    EXPECT_GT(Odd, 0); // the generator does reach that corner
    EXPECT_EQ(Parse("ftp:&x").Rec.Host, "&x");
    EXPECT_EQ(Parse("ftp:@a b").Rec.Host, "@a b");
}
