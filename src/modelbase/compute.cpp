// The computed driver items: page format, printable area, page length, printer clock,
// mode flags, quiet mode and the page format's figures.
#include <cstdio>
#include <cstring>

#include "engine.h"
#include "fault.h"
#include "platform.h"
#include "printer_command.h"

namespace qxmb {
namespace {

using qxcommon::CommandWriter;

constexpr uint8_t kModePrefix[7] = {0x1B, 0x5B, 0x4B, 0x02, 0x00, 0x00, 0x1F};
constexpr char kSetTimeText[] = "QXLSTART\nControlMode=Common\nSetTime=yyyymmddhhmmss\nQXLEND\n";
constexpr char kSilentOffText[] = "QXLSTART\nControlMode=Common\nSetSilent=OFF\nQXLEND\n";
constexpr char kSilentOnText[] = "QXLSTART\nControlMode=Common\nSetSilent=ON\n\nQXLEND\n";
constexpr uint32_t kSetTimeSize = 7 + sizeof kSetTimeText - 1;   // 65
constexpr uint32_t kSilentSize = 7 + sizeof kSilentOffText - 1;  // 56
static_assert(kSetTimeSize == 65 && kSilentSize == 56 &&
              sizeof kSilentOnText == sizeof kSilentOffText);
constexpr uint32_t kTimeDigitsAt = 43;
constexpr uint32_t kTimeDigits = 14;

// The computed functions, by the number their leaves carry.
enum Function : uint32_t {
    kPageFormat = 1,        // ESC ( p of the user-defined size
    kUserSizeArea = 2,      // printable area of options 29 and 30
    kPairArea = 3,          // printable area of options 25 and 26
    kPageLength = 4,        // paper length in dots
    kClock = 5,             // the clock block
    kModeFlagsCommand = 6,  // ESC ( $
    kQuietMode = 7,         // the quiet-mode block
    kPageFormatDots = 8     // the figures of function 1's ESC ( p, in dots
};

// Answer sizes and the integer options each function needs.
constexpr uint32_t kPageFormatSize = 51;
constexpr uint32_t kPageFormatDotsSize = 24;
constexpr uint32_t kPageLengthSize = 4;
constexpr uint32_t kAreaSize = 16;
constexpr uint32_t kModeFlagsSize = 12;
constexpr uint32_t kPageOptions = QX_OPT_MARGIN_MODE + 1;
constexpr uint32_t kModeFlagsOptions = QX_OPT_MODE_SETTING + 1;

// Lengths in 0.01 mm.
constexpr int32_t kLeftMargin = 340;  // 340 on the left, as much on the right
constexpr int32_t kSideMargins = 680;
constexpr int32_t kTopMargin = 300;
constexpr int32_t kTopAndBottomMargin = 800;    // 3.00 mm top, 5.00 mm bottom
constexpr int32_t kMaxPrintableWidth = 20320;   // 8 inches
constexpr int32_t kWidestCappedPaper = 21000;   // wider paper gets the 8-inch width
constexpr uint32_t kMaxPrintableWidth60 = 480;  // 8 inches in 1/60 inch
constexpr uint32_t kDotsPerInch = QX_PAGE_FORMAT_DPI;
constexpr int32_t kLeftMarginDots = 80;
constexpr int32_t kTopMarginDots = 70;
// (L * 600 - 477461) / 2540 is dots(L - 800) for L >= 800: 800 * 600 - 2539.
constexpr int32_t kMarginDotsBias = kTopAndBottomMargin * 600 - 2539;

// ESC ( $: its fixed parameter bytes and the bits of option 79 it carries.
constexpr uint16_t kModeFlagsParameters = 7;
constexpr uint32_t kModeFlagsVersion = 1;
constexpr int kBitModeFlag = 23, kBitFlagsA = 20, kBitFlagsB = 21, kBitFlagsC = 22;
constexpr uint32_t kFlagsAgree = 0x01;  // bits 20 and 22 equal
constexpr int kFlagsShiftC = 4, kFlagsShiftB = 6;

constexpr uint32_t kMinutesPerHour = 60;

// Signed 32-bit arithmetic that wraps like the machine's instead of overflowing.
int32_t Wrap(int64_t v) { return int32_t(uint32_t(uint64_t(v))); }
int32_t Sub(int32_t a, int32_t b) { return Wrap(int64_t(a) - b); }

// 0.01 mm to dots of 1/600 inch in signed 32-bit arithmetic: (x * 600 + 2539) / 2540.
int32_t Dots(int32_t x) { return Wrap(int64_t(x) * 600 + 2539) / 2540; }

// 0.01 mm to 1/60 inch: ceil(6x / 254) in unsigned 32-bit arithmetic.
uint32_t Sixtieths(int32_t x) {
    uint32_t u = uint32_t(x) * 6u;
    return u / 254 + (u % 254 != 0);
}

// The size protocol: writes the answer size, then answers 2 when the buffer cannot take it.
bool FitsBuffer(uint32_t size, uint32_t bufferSize, const void* buffer, uint32_t* sizeOut) {
    *sizeOut = size;
    return buffer && bufferSize >= size;
}

// Checks of functions 1, 2, 3, 4 and 6: context, integer options, out size.
int32_t CheckOptions(const QueryContext* ctx, int32_t nullContext, uint32_t minOptions,
                     const uint32_t* sizeOut) {
    if (!ctx) return nullContext;
    if (!ctx->intOpts || ctx->intOptCount < minOptions) return DB_NO_INT_OPTION;
    if (!sizeOut) return DB_ERROR;
    return DB_OK;
}

// The page format of the user-defined size in dots, as ESC ( p carries it.
struct PageDots {
    int32_t left, top, printableWidth, printableLength, paperWidth, paperLength;
};

PageDots UserPageDots(int32_t w, int32_t l, bool noMargins) {
    const int32_t printable = Sub(w, kSideMargins);
    return {kLeftMarginDots,
            kTopMarginDots,
            Dots(printable < kMaxPrintableWidth ? printable : kMaxPrintableWidth),
            noMargins ? Dots(l) : Wrap(int64_t(Wrap(int64_t(l) * 600)) - kMarginDotsBias) / 2540,
            Dots(w),
            Dots(l)};
}

// Functions 1, 4 and 8: the ESC ( p command of the user-defined size, its length in dots, or
// the command's six figures in dots (left and top margin, printable width and length, paper
// width and length) as signed 32-bit words.
int32_t PageFormat(uint32_t fn, const QueryContext* ctx, uint32_t bufferSize, void* buffer,
                   uint32_t* sizeOut) {
    int32_t r = CheckOptions(ctx, DB_ERROR, kPageOptions, sizeOut);
    if (r != DB_OK) return r;
    const uint32_t size = fn == kPageLength       ? kPageLengthSize
                          : fn == kPageFormatDots ? kPageFormatDotsSize
                                                  : kPageFormatSize;
    if (!FitsBuffer(size, bufferSize, buffer, sizeOut)) return DB_BUFFER_TOO_SMALL;
    const int32_t w = ctx->intOpts[QX_OPT_USER_WIDTH], l = ctx->intOpts[QX_OPT_USER_LENGTH];
    const bool noMargins = ctx->intOpts[QX_OPT_MARGIN_MODE] == QX_MARGIN_MODE_NONE;
    auto* out = static_cast<uint8_t*>(buffer);
    if (fn == kPageLength) {
        PutWord(out, 0, (uint32_t(l) * kDotsPerInch + 2539u) / 2540u);
        return DB_OK;
    }
    const PageDots d = UserPageDots(w, l, noMargins);
    if (fn == kPageFormatDots) {
        const int32_t words[] = {d.left,       d.top,        d.printableWidth, d.printableLength,
                                 d.paperWidth, d.paperLength};
        for (uint32_t i = 0; i < 6; ++i) PutWord(out, i, uint32_t(words[i]));
        return DB_OK;
    }
    const int32_t m = noMargins ? 0 : kTopAndBottomMargin;
    const uint32_t width60 = Sixtieths(Sub(w, kSideMargins)) & 0xFFFF;
    CommandWriter(out)
        .Command('p', kPageFormatSize - 5)
        .Be16(Sixtieths(Sub(l, m)) & 0xFFFF)
        .Zeros(2)
        .Be16(width60 > kMaxPrintableWidth60 ? kMaxPrintableWidth60 : width60)
        .Zeros(6)
        .Be16(kDotsPerInch)
        .Be32(d.left)
        .Be32(d.top)
        .Be32(d.printableWidth)
        .Be32(d.printableLength)
        .Zeros(8)
        .Be32(d.paperWidth)
        .Be32(d.paperLength);
    return DB_OK;
}

// Functions 2 and 3: left margin, printable width, top margin, printable length.
int32_t PrintableArea(uint32_t fn, const QueryContext* ctx, uint32_t bufferSize, void* buffer,
                      uint32_t* sizeOut) {
    int32_t r = CheckOptions(ctx, DB_NO_INT_OPTION, kPageOptions, sizeOut);
    if (r != DB_OK) return r;
    if (!FitsBuffer(kAreaSize, bufferSize, buffer, sizeOut)) return DB_BUFFER_TOO_SMALL;
    const bool user = fn == kUserSizeArea;
    const int32_t w = ctx->intOpts[user ? QX_OPT_USER_WIDTH : QX_OPT_PAIR_WIDTH];
    const int32_t l = ctx->intOpts[user ? QX_OPT_USER_LENGTH : QX_OPT_PAIR_LENGTH];
    const bool noMargins = ctx->intOpts[QX_OPT_MARGIN_MODE] == QX_MARGIN_MODE_NONE;
    int32_t width = (user && w > kWidestCappedPaper) ? kMaxPrintableWidth : Sub(w, kSideMargins);
    PutWord(buffer, 0, kLeftMargin);
    PutWord(buffer, 1, uint32_t(width));
    PutWord(buffer, 2, noMargins ? 0 : kTopMargin);
    PutWord(buffer, 3, uint32_t(noMargins ? l : Sub(l, kTopAndBottomMargin)));
    return DB_OK;
}

void CopyBlock(uint8_t* out, const char* text, size_t textLen) {
    std::memcpy(out, kModePrefix, sizeof kModePrefix);
    std::memcpy(out + sizeof kModePrefix, text, textLen);
}

// Function 5: the text control block that sets the printer clock to the local time.
int32_t SetTime(uint32_t bufferSize, void* buffer, uint32_t* sizeOut) {
    if (!sizeOut) return DB_ERROR;
    if (!FitsBuffer(kSetTimeSize, bufferSize, buffer, sizeOut)) return DB_BUFFER_TOO_SMALL;
    platform::LocalTime t{};
    platform::LocalTimeNow(&t);
    char digits[32];
    int n = std::snprintf(digits, sizeof digits, "%04d%02d%02d%02d%02d%02d", t.year, t.month, t.day,
                          t.hour, t.minute, t.second);
    if (n != int(kTimeDigits)) return DB_ERROR;
    auto* out = static_cast<uint8_t*>(buffer);
    CopyBlock(out, kSetTimeText, sizeof kSetTimeText - 1);
    std::memcpy(out + kTimeDigitsAt, digits, kTimeDigits);
    return DB_OK;
}

// Function 6: ESC ( $ with option 80 and four flag bits of option 79.
int32_t ModeFlags(const QueryContext* ctx, uint32_t bufferSize, void* buffer, uint32_t* sizeOut) {
    int32_t r = CheckOptions(ctx, DB_ERROR, kModeFlagsOptions, sizeOut);
    if (r != DB_OK) return r;
    if (!FitsBuffer(kModeFlagsSize, bufferSize, buffer, sizeOut)) return DB_BUFFER_TOO_SMALL;
    const uint32_t flags = uint32_t(ctx->intOpts[QX_OPT_MODE_FLAGS]);
    const uint32_t setting = uint32_t(ctx->intOpts[QX_OPT_MODE_SETTING]);
    auto bit = [&](int b) { return (flags >> b) & 1u; };
    const uint32_t flagsByte = (bit(kBitFlagsA) == bit(kBitFlagsC) ? kFlagsAgree : 0) |
                               bit(kBitFlagsC) << kFlagsShiftC | bit(kBitFlagsB) << kFlagsShiftB;
    CommandWriter(static_cast<uint8_t*>(buffer))
        .Command('$', kModeFlagsParameters)
        .Byte(kModeFlagsVersion)
        .Byte(0)
        .Byte(bit(kBitModeFlag))
        .Be16(setting)
        .Byte(0)
        .Byte(flagsByte);
    return DB_OK;
}

// Reads ZelUI_SilentModeTime through the value-name item; false when any step fails.
bool ReadQuietWindow(const DatabaseHeader& h, const QueryContext* ctx, uint32_t* window) {
    const int32_t nameNumber = QX_VALUE_SILENT_MODE_TIME;
    QueryContext q{};
    q.hPrinter = ctx->hPrinter;
    q.reserved = ctx->reserved;
    q.intOptCount = 1;
    q.intOpts = &nameNumber;
    uint32_t size = 0;
    if (AccessDatabase(h, kRoot, QX_ROOT_VALUE_NAME, &q, 0, nullptr, &size) !=
            DB_BUFFER_TOO_SMALL ||
        size == 0)
        return false;
    auto* name = static_cast<uint8_t*>(AllocBlock(size_t(size) + 2));
    if (!name) return false;
    bool ok = AccessDatabase(h, kRoot, QX_ROOT_VALUE_NAME, &q, size, name, &size) == DB_OK;
    if (ok) {
        // The copy is little-endian UTF-16; make it the host's char16_t text in place.
        auto* wide = reinterpret_cast<char16_t*>(name);
        for (uint32_t i = 0; i < size / 2; ++i)
            wide[i] = char16_t(name[2 * i] | name[2 * i + 1] << 8);
        uint8_t data[4] = {0, 0, 0, 0};
        uint32_t type = 0, needed = 0;
        ok = ctx->hPrinter && ReadPrinterValue(ctx->hPrinter, wide, &type, data, 4, &needed) == 0;
        *window = ReadLe32(data);
    }
    FreeBlock(name);
    return ok;
}

// Function 7: the quiet-mode block for the time of day.
int32_t SilentMode(const DatabaseHeader& h, const QueryContext* ctx, uint32_t bufferSize,
                   void* buffer, uint32_t* sizeOut) {
    if (!ctx) return DB_NO_INT_OPTION;
    if (!sizeOut) return DB_ERROR;
    if (!buffer || bufferSize < kSilentSize) {
        *sizeOut = kSilentSize;
        return DB_BUFFER_TOO_SMALL;
    }
    platform::LocalTime t{};
    platform::LocalTimeNow(&t);
    const uint32_t now = uint32_t(t.hour) * kMinutesPerHour + t.minute;
    uint32_t window = 0;
    bool quiet =
        ReadQuietWindow(h, ctx, &window) && InQuietWindow(window & 0xFFFF, window >> 16, now);
    const char* text = quiet ? kSilentOnText : kSilentOffText;
    CopyBlock(static_cast<uint8_t*>(buffer), text, sizeof kSilentOffText - 1);
    *sizeOut = kSilentSize;
    return DB_OK;
}

}  // namespace

bool InQuietWindow(uint32_t start, uint32_t end, uint32_t now) {
    if (start == end) return false;
    if (start < end) return start <= now && now <= end;
    return now >= start || now <= end;
}

int32_t ComputeItem(const DatabaseHeader& h, uint32_t number, const QueryContext* context,
                    uint32_t bufferSize, void* buffer, uint32_t* sizeOut) {
    switch (number & 0xFFFF) {
        case kPageFormat:
        case kPageLength:
        case kPageFormatDots:
            return PageFormat(number & 0xFFFF, context, bufferSize, buffer, sizeOut);
        case kUserSizeArea:
        case kPairArea:
            return PrintableArea(number & 0xFFFF, context, bufferSize, buffer, sizeOut);
        case kClock:
            return SetTime(bufferSize, buffer, sizeOut);
        case kModeFlagsCommand:
            return ModeFlags(context, bufferSize, buffer, sizeOut);
        case kQuietMode:
            return SilentMode(h, context, bufferSize, buffer, sizeOut);
        default:
            return DB_NO_VALUE;
    }
}

}  // namespace qxmb
