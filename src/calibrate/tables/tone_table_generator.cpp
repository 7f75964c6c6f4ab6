// Generates the built-in tone tables of calibrate and checks every property they keep.
//
// Usage: tone_table_generator OUTPUT.cpp
//
// Each key -3 table that is not the identity is a monotone cubic curve through the sample
// points of its slot (entries 0, 32, 64, 128, 192 and 255), taken down to whole units.
// The curve's slope at 0 is the first segment's mean slope taken down to a whole unit, so
// that the curve leaves 0 in even steps. Key 3 tables are derived from the key -3 tables:
// x 0.9 rounded half up in groups 1200, 1201, 1202 and 1216, x 15/17 rounded to the nearest
// unit in slots 0 to 2 of the other groups. Slot 3 of groups 1204 to 1209 and all of group
// 1216 key -3 are the identity (entry i = 16 i). The program exits non-zero, writing
// nothing, when any property fails.
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Table = std::array<uint16_t, 256>;

constexpr int kSamplePositions[] = {0, 32, 64, 128, 192, 255};

// Sample points of the key -3 tables that are not the identity: entries 32, 64, 128, 192
// and 255 (entry 0 is 0).
struct Samples {
    int group;
    int slot;
    int values[5];
};
constexpr Samples kSamples[] = {
    {1200, 0, {204, 436, 995, 1932, 4080}},   {1200, 1, {230, 485, 1079, 2012, 4080}},
    {1200, 2, {233, 485, 1072, 2031, 4080}},  {1200, 3, {320, 618, 1216, 1973, 4080}},
    {1201, 0, {263, 554, 1240, 2276, 4080}},  {1201, 1, {295, 617, 1360, 2398, 4080}},
    {1201, 2, {308, 616, 1295, 2304, 4080}},  {1201, 3, {325, 622, 1221, 1991, 4080}},
    {1202, 0, {266, 553, 1196, 2133, 4080}},  {1202, 1, {309, 622, 1307, 2232, 4080}},
    {1202, 2, {334, 663, 1340, 2214, 4080}},  {1202, 3, {329, 664, 1251, 2011, 4080}},
    {1204, 0, {307, 608, 1340, 2104, 4080}},  {1204, 1, {326, 634, 1407, 2162, 4080}},
    {1204, 2, {344, 683, 1481, 2261, 4080}},  {1206, 0, {427, 902, 1762, 2451, 4080}},
    {1206, 1, {403, 828, 1647, 2380, 4080}},  {1206, 2, {387, 782, 1600, 2350, 4080}},
    {1207, 0, {237, 478, 949, 1499, 3264}},   {1207, 1, {232, 462, 916, 1462, 3264}},
    {1207, 2, {239, 490, 1001, 1692, 3264}},  {1208, 0, {446, 976, 1945, 2832, 4080}},
    {1208, 1, {426, 908, 1856, 2744, 4080}},  {1208, 2, {443, 952, 1954, 2939, 4080}},
    {1209, 0, {485, 1024, 1921, 2697, 4080}}, {1209, 1, {479, 997, 1921, 2759, 4080}},
    {1209, 2, {487, 1010, 1922, 2793, 4080}},
};

constexpr int kGroups[] = {1200, 1201, 1202, 1204, 1206, 1207, 1208, 1209, 1216};

// How a group's key 3 tables follow from its key -3 tables.
bool ScalesByNineTenths(int group) {
    return group == 1200 || group == 1201 || group == 1202 || group == 1216;
}
bool IsIdentitySlot(int group, int slot) {
    return group == 1216 || (!ScalesByNineTenths(group) && slot == 3);
}

int failures = 0;

void check(bool condition, int group, int key, int slot, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "tone_table_generator: group %d key %d slot %d: %s\n", group, key, slot,
                 what);
    ++failures;
}

Table identity() {
    Table table{};
    for (int i = 0; i < 256; ++i) table[i] = static_cast<uint16_t>(16 * i);
    return table;
}

// The monotone cubic curve through the sample points, taken down to whole units, with the
// sample points exact.
Table CurveThrough(const int* values) {
    double x[6], y[6], slope[5], tangent[6];
    for (int k = 0; k < 6; ++k) {
        x[k] = kSamplePositions[k];
        y[k] = k == 0 ? 0.0 : values[k - 1];
    }
    for (int k = 0; k < 5; ++k) slope[k] = (y[k + 1] - y[k]) / (x[k + 1] - x[k]);
    tangent[0] = std::floor(slope[0]);
    tangent[5] = slope[4];
    for (int k = 1; k < 5; ++k) {
        if (slope[k - 1] * slope[k] <= 0) {
            tangent[k] = 0;
            continue;
        }
        double h0 = x[k] - x[k - 1], h1 = x[k + 1] - x[k];
        double w1 = 2 * h1 + h0, w2 = h1 + 2 * h0;
        tangent[k] = (w1 + w2) / (w1 / slope[k - 1] + w2 / slope[k]);
    }
    // Keeps each segment monotone (Fritsch and Carlson).
    for (int k = 0; k < 5; ++k) {
        if (slope[k] == 0) {
            tangent[k] = tangent[k + 1] = 0;
            continue;
        }
        double a = tangent[k] / slope[k], b = tangent[k + 1] / slope[k];
        double r = a * a + b * b;
        if (r > 9) {
            double t = 3 / std::sqrt(r);
            tangent[k] = t * a * slope[k];
            tangent[k + 1] = t * b * slope[k];
        }
    }
    Table table{};
    for (int i = 0; i < 256; ++i) {
        int k = 0;
        while (k < 4 && i > x[k + 1]) ++k;
        double h = x[k + 1] - x[k], t = (i - x[k]) / h;
        double t2 = t * t, t3 = t2 * t;
        double v = (2 * t3 - 3 * t2 + 1) * y[k] + (t3 - 2 * t2 + t) * h * tangent[k] +
                   (-2 * t3 + 3 * t2) * y[k + 1] + (t3 - t2) * h * tangent[k + 1];
        table[i] = static_cast<uint16_t>(std::floor(v + 1e-9));
    }
    for (int k = 0; k < 6; ++k) table[kSamplePositions[k]] = static_cast<uint16_t>(y[k]);
    return table;
}

const Samples* SamplesOf(int group, int slot) {
    for (const Samples& s : kSamples) {
        if (s.group == group && s.slot == slot) return &s;
    }
    return nullptr;
}

Table KeyMinus3(int group, int slot) {
    if (IsIdentitySlot(group, slot)) return identity();
    return CurveThrough(SamplesOf(group, slot)->values);
}

Table key3(int group, const Table& base, int slot) {
    if (!ScalesByNineTenths(group) && slot == 3) return identity();
    Table table{};
    for (int i = 0; i < 256; ++i) {
        table[i] = ScalesByNineTenths(group) ? static_cast<uint16_t>((base[i] * 9 + 5) / 10)
                                             : static_cast<uint16_t>((base[i] * 15 + 8) / 17);
    }
    return table;
}

// Checks every stated property of one table.
void CheckTable(int group, int key, int slot, const Table& table, const Table& base) {
    check(table[0] == 0, group, key, slot, "does not start at 0");
    for (int i = 1; i < 256; ++i) {
        if (table[i] < table[i - 1]) {
            check(false, group, key, slot, "decreases");
            break;
        }
    }
    check(table[255] <= 4080, group, key, slot, "ends above 4080");
    bool identitySlot = (key == -3 && group == 1216) || (!ScalesByNineTenths(group) && slot == 3);
    if (identitySlot) check(table == identity(), group, key, slot, "is not the identity");
    if (key == -3 && !identitySlot) {
        const Samples* s = SamplesOf(group, slot);
        check(s != nullptr, group, key, slot, "has no sample points");
        for (int k = 1; s != nullptr && k < 6; ++k) {
            check(table[kSamplePositions[k]] == s->values[k - 1], group, key, slot,
                  "misses a sample point");
        }
    }
    if (key == 3 && ScalesByNineTenths(group)) {
        for (int i = 0; i < 256; ++i) {
            int error = 10 * table[i] - 9 * base[i];  // half up: -5 < error <= 5
            if (error <= -5 || error > 5) {
                check(false, group, key, slot, "is not the key -3 table x 0.9 rounded half up");
                break;
            }
        }
    }
    if (key == 3 && !identitySlot && !ScalesByNineTenths(group)) {
        for (int i = 0; i < 256; ++i) {
            if (std::abs(17 * table[i] - 15 * base[i]) > 17) {
                check(false, group, key, slot, "is not the key -3 table x 15/17 within one unit");
                break;
            }
        }
    }
    int end = 4080;
    if (key == -3 && group == 1207 && slot < 3) end = 3264;
    if (key == 3 && ScalesByNineTenths(group)) end = 3672;
    if (key == 3 && !ScalesByNineTenths(group) && slot < 3) end = group == 1207 ? 2880 : 3600;
    check(table[255] == end, group, key, slot, "has the wrong end value");
}

void CheckExampleStart(const Table& minus3, const Table& plus3) {
    const int minusStart[] = {0, 6, 12, 18, 24, 30, 36, 42};
    const int plusStart[] = {0, 5, 11, 16, 22, 27, 32, 38};
    for (int i = 0; i < 8; ++i) {
        check(minus3[i] == minusStart[i], 1200, -3, 0, "does not begin 0, 6, 12, 18, ...");
        check(plus3[i] == plusStart[i], 1200, 3, 0, "does not begin 0, 5, 11, 16, ...");
    }
}

std::string ArrayName(int group, int key, int slot) {
    return "kTone" + std::to_string(group) + (key < 0 ? "Minus" : "Plus") +
           std::to_string(key < 0 ? -key : key) + "Slot" + std::to_string(slot);
}

void EmitArray(std::string& out, const std::string& name, const Table& table) {
    out += "const uint16_t " + name + "[256] = {";
    for (int i = 0; i < 256; ++i) {
        out += i % 12 == 0 ? "\n    " : " ";
        out += std::to_string(table[i]);
        if (i != 255) out += ",";
    }
    out += "\n};\n";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: tone_table_generator OUTPUT.cpp\n");
        return 2;
    }
    std::string arrays, groups;
    int tables = 0;
    for (int group : kGroups) {
        groups += "    {" + std::to_string(group) + ",\n     {";
        for (int key : {-3, 3}) {
            groups += '{';
            groups += std::to_string(key);
            groups += ", {";
            for (int slot = 0; slot < 4; ++slot) {
                Table base = KeyMinus3(group, slot);
                Table table = key == -3 ? base : key3(group, base, slot);
                CheckTable(group, key, slot, table, base);
                if (group == 1200 && slot == 0 && key == 3) CheckExampleStart(base, table);
                std::string name = ArrayName(group, key, slot);
                EmitArray(arrays, name, table);
                groups += name + ", ";
                ++tables;
            }
            groups += "nullptr, nullptr, nullptr}}";
            groups += key == -3 ? ",\n      " : "}},\n";
        }
    }
    if (tables != 72) check(false, 0, 0, 0, "not 72 tables");
    if (failures != 0) return 1;
    std::string out =
        "// The built-in tone tables. Generated by tables/tone_table_generator.cpp at build\n"
        "// time; do not edit.\n"
        "#include \"tone_tables.h\"\n\nnamespace qxcal {\nnamespace {\n\n" +
        arrays + "\n}  // namespace\n\nconst ToneGroup kToneGroups[kToneGroupCount] = {\n" +
        groups + "};\n\n}  // namespace qxcal\n";
    std::FILE* file = std::fopen(argv[1], "wb");
    if (file == nullptr) return 1;
    bool written = std::fwrite(out.data(), 1, out.size(), file) == out.size();
    written = std::fclose(file) == 0 && written;
    return written ? 0 : 1;
}
