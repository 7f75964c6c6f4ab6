// What the printer application does not claim: its definitions of libcups's ippAddString and
// libavahi's avahi_string_list_add_printf, compiled into this test as into the program, leave
// out mopria-certified and pass every other attribute and TXT key through.
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>
#include <cups/ipp.h>
#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Claims, AnIppAttributeOtherThanTheClaimIsAdded) {
    ipp_t* ipp = ippNew();
    EXPECT_EQ(ippAddString(ipp, IPP_TAG_PRINTER, IPP_TAG_TEXT, "mopria-certified", nullptr, "1.3"),
              nullptr);
    EXPECT_NE(ippAddString(ipp, IPP_TAG_PRINTER, IPP_TAG_TEXT, "printer-info", nullptr, "QX"),
              nullptr);
    EXPECT_EQ(ippFindAttribute(ipp, "mopria-certified", IPP_TAG_ZERO), nullptr);
    ipp_attribute_t* info = ippFindAttribute(ipp, "printer-info", IPP_TAG_TEXT);
    ASSERT_NE(info, nullptr);
    EXPECT_STREQ(ippGetString(info, 0, nullptr), "QX");
    ippDelete(ipp);
}

TEST(Claims, ATxtKeyOtherThanTheClaimIsAdded) {
    AvahiStringList* txt = nullptr;
    txt = avahi_string_list_add_printf(txt, "mopria-certified=1.3");
    EXPECT_EQ(txt, nullptr);
    txt = avahi_string_list_add_printf(txt, "ty=%s %d", "QX inkjet", 1);
    txt = avahi_string_list_add_printf(txt, "mopria-certified-not=%d", 2);
    ASSERT_NE(txt, nullptr);
    char* text = avahi_string_list_to_string(txt);
    EXPECT_EQ(std::string(text), "\"ty=QX inkjet 1\" \"mopria-certified-not=2\"");
    avahi_free(text);
    avahi_string_list_free(txt);
}

}  // namespace
