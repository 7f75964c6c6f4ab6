// The computed driver items: page format, printable area, page length, printer clock,
// mode flags and quiet mode.
#include <cstdio>
#include <cstring>

#include "engine.h"
#include "platform.h"

namespace qx::mb {
namespace {

constexpr uint8_t kModePrefix[7] = {0x1B, 0x5B, 0x4B, 0x02, 0x00, 0x00, 0x1F};
constexpr char kSetTimeText[] = "QXLSTART\nControlMode=Common\nSetTime=yyyymmddhhmmss\nQXLEND\n";
constexpr char kSilentOffText[] = "QXLSTART\nControlMode=Common\nSetSilent=OFF\nQXLEND\n";
constexpr char kSilentOnText[] = "QXLSTART\nControlMode=Common\nSetSilent=ON\n\nQXLEND\n";
constexpr uint32_t kSetTimeSize = 7 + sizeof kSetTimeText - 1;   // 65
constexpr uint32_t kSilentSize = 7 + sizeof kSilentOffText - 1;  // 56
static_assert(kSetTimeSize == 65 && kSilentSize == 56 &&
              sizeof kSilentOnText == sizeof kSilentOffText);
constexpr uint32_t kTimeDigitsAt = 43;
constexpr int32_t kSilentModeTimeName = 154;  // value-name number of ZelUI_SilentModeTime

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

void PutBe16(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}
void PutBe32(uint8_t* p, int32_t s) {
    uint32_t v = uint32_t(s);
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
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

// Functions 1 and 4: the ESC ( p command of the user-defined size, or its length in dots.
int32_t PageFormat(uint32_t fn, const QueryContext* ctx, uint32_t bufferSize, void* buffer,
                   uint32_t* sizeOut) {
    int32_t r = CheckOptions(ctx, DB_ERROR, 53, sizeOut);
    if (r != DB_OK) return r;
    const uint32_t size = fn == 4 ? 4 : 51;
    if (!FitsBuffer(size, bufferSize, buffer, sizeOut)) return DB_BUFFER_TOO_SMALL;
    const int32_t w = ctx->intOpts[29], l = ctx->intOpts[30];
    const bool noMargins = ctx->intOpts[52] == 5;
    auto* out = static_cast<uint8_t*>(buffer);
    if (fn == 4) {
        PutWord(out, 0, (uint32_t(l) * 600u + 2539u) / 2540u);
        return DB_OK;
    }
    const int32_t m = noMargins ? 0 : 800;
    std::memset(out, 0, 51);
    out[0] = 0x1B;
    out[1] = 0x28;
    out[2] = 0x70;
    out[3] = 46;
    out[4] = 0;
    PutBe16(out + 5, Sixtieths(Sub(l, m)) & 0xFFFF);
    uint32_t width60 = Sixtieths(Sub(w, 680)) & 0xFFFF;
    PutBe16(out + 9, width60 > 480 ? 480 : width60);
    PutBe16(out + 17, 600);
    PutBe32(out + 19, 80);
    PutBe32(out + 23, 70);
    int32_t printable = Sub(w, 680);
    PutBe32(out + 27, Dots(printable < 20320 ? printable : 20320));
    PutBe32(out + 31, noMargins ? Dots(l) : Wrap(int64_t(Wrap(int64_t(l) * 600)) - 477461) / 2540);
    PutBe32(out + 43, Dots(w));
    PutBe32(out + 47, Dots(l));
    return DB_OK;
}

// Functions 2 and 3: left margin, printable width, top margin, printable length.
int32_t PrintableArea(uint32_t fn, const QueryContext* ctx, uint32_t bufferSize, void* buffer,
                      uint32_t* sizeOut) {
    int32_t r = CheckOptions(ctx, DB_NO_INT_OPTION, 53, sizeOut);
    if (r != DB_OK) return r;
    if (!FitsBuffer(16, bufferSize, buffer, sizeOut)) return DB_BUFFER_TOO_SMALL;
    const int32_t w = ctx->intOpts[fn == 2 ? 29 : 25], l = ctx->intOpts[fn == 2 ? 30 : 26];
    const bool noMargins = ctx->intOpts[52] == 5;
    int32_t width = (fn == 2 && w > 21000) ? 20320 : Sub(w, 680);
    PutWord(buffer, 0, 340);
    PutWord(buffer, 1, uint32_t(width));
    PutWord(buffer, 2, noMargins ? 0 : 300);
    PutWord(buffer, 3, uint32_t(noMargins ? l : Sub(l, 800)));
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
    platform::GetLocalTime(&t);
    char digits[32];
    int n = std::snprintf(digits, sizeof digits, "%04d%02d%02d%02d%02d%02d", t.year, t.month, t.day,
                          t.hour, t.minute, t.second);
    if (n != 14) return DB_ERROR;
    auto* out = static_cast<uint8_t*>(buffer);
    CopyBlock(out, kSetTimeText, sizeof kSetTimeText - 1);
    std::memcpy(out + kTimeDigitsAt, digits, 14);
    return DB_OK;
}

// Function 6: ESC ( $ with option 80 and four flag bits of option 79.
int32_t ModeFlags(const QueryContext* ctx, uint32_t bufferSize, void* buffer, uint32_t* sizeOut) {
    int32_t r = CheckOptions(ctx, DB_ERROR, 81, sizeOut);
    if (r != DB_OK) return r;
    if (!FitsBuffer(12, bufferSize, buffer, sizeOut)) return DB_BUFFER_TOO_SMALL;
    const uint32_t flags = uint32_t(ctx->intOpts[79]);
    const uint32_t setting = uint32_t(ctx->intOpts[80]);
    auto bit = [&](int b) { return (flags >> b) & 1u; };
    const uint8_t cmd[12] = {
        0x1B,
        0x28,
        0x24,
        0x07,
        0x00,
        0x01,
        0x00,
        uint8_t(bit(23)),
        uint8_t(setting >> 8),
        uint8_t(setting),
        0x00,
        uint8_t((bit(20) == bit(22) ? 0x01 : 0) | bit(22) << 4 | bit(21) << 6)};
    std::memcpy(buffer, cmd, sizeof cmd);
    return DB_OK;
}

// Reads ZelUI_SilentModeTime through the value-name item; false when any step fails.
bool ReadQuietWindow(const DatabaseHeader& h, const QueryContext* ctx, uint32_t* window) {
    const int32_t nameNumber = kSilentModeTimeName;
    QueryContext q{};
    q.hPrinter = ctx->hPrinter;
    q.reserved = ctx->reserved;
    q.intOptCount = 1;
    q.intOpts = &nameNumber;
    uint32_t size = 0;
    if (AccessDatabase(h, kRoot, kValueNameItem, &q, 0, nullptr, &size) != DB_BUFFER_TOO_SMALL ||
        size == 0)
        return false;
    auto* name = static_cast<uint8_t*>(platform::GlobalAlloc(size_t(size) + 2));
    if (!name) return false;
    bool ok = AccessDatabase(h, kRoot, kValueNameItem, &q, size, name, &size) == DB_OK;
    if (ok) {
        // The copy is little-endian UTF-16; make it the host's char16_t text in place.
        auto* wide = reinterpret_cast<char16_t*>(name);
        for (uint32_t i = 0; i < size / 2; ++i)
            wide[i] = char16_t(name[2 * i] | name[2 * i + 1] << 8);
        uint8_t data[4] = {0, 0, 0, 0};
        uint32_t type = 0, needed = 0;
        ok = ctx->hPrinter &&
             platform::GetPrinterDataW(ctx->hPrinter, wide, &type, data, 4, &needed) == 0;
        *window = ReadLe32(data);
    }
    platform::GlobalFree(name);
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
    platform::GetLocalTime(&t);
    const uint32_t now = uint32_t(t.hour) * 60 + t.minute;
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
        case 1:
        case 4:
            return PageFormat(number & 0xFFFF, context, bufferSize, buffer, sizeOut);
        case 2:
        case 3:
            return PrintableArea(number & 0xFFFF, context, bufferSize, buffer, sizeOut);
        case 5:
            return SetTime(bufferSize, buffer, sizeOut);
        case 6:
            return ModeFlags(context, bufferSize, buffer, sizeOut);
        case 7:
            return SilentMode(h, context, bufferSize, buffer, sizeOut);
        default:
            return DB_NO_VALUE;
    }
}

}  // namespace qx::mb
