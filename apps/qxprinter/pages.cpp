#include "pages.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "access.h"
#include "driver.h"
#include "model.h"
#include "qxcore/calibrate.h"
#include "qxcore/maintenance.h"
#include "qxcore/printdb.h"
#include "qxcore/printer_store.h"

namespace qxprinter {
namespace {

std::string gCalibrationDir;
std::string gTableDir;
std::string gProfileDir;
// The file in a printer's calibration directory that names its output profile.
constexpr const char* kProfileChoice = "output-profile";

constexpr const char* kFunctionsShown[] = {"nozzle-check", "cleaning", "power-off"};
constexpr std::size_t kPrefixLength = sizeof qxprint::kCalibrationListPrefix - 1;
constexpr std::size_t kMaxTableName = 15;
// Per ink: neutral and the two table keys: the built-in curve of -3 puts down more ink than
// that of 3 (each takes the place of the table file's own curve). Not the bypass value (-8): given
// for any one ink it makes the whole call do nothing, which is no choice for one ink.
constexpr int kAdjustments[] = {0, -3, 3};
constexpr int kSlots = 4;  // colour slots of ink set 1: K, Y, M, C, as the tone tables hold them
constexpr int kInkSet = 1;
constexpr int kMinutesPerDay = 24 * 60;
// Printer-data values of the database: the port mode the job start reads, the quiet window
// the quiet-mode block reads (first minute in the low half, last in the high half).
constexpr const char* kEcpMode = "ZelUI_CustomECPMode";
constexpr const char* kQuietEnable = "ZelUI_SilentModeEnable";
constexpr const char* kQuietTime = "ZelUI_SilentModeTime";

// The last result of each printer's pages, shown on its status page.
std::mutex gMutex;
// Keyed by printer ID and not by pointer, so an entry never refers to a deleted printer object.
// Hold gMutex for each access.
std::map<int, std::string> gLastAction;

void Remember(pappl_printer_t* printer, const std::string& text) {
    std::lock_guard<std::mutex> lock(gMutex);
    gLastAction[papplPrinterGetID(printer)] = text;
}

// Returns a copy, so the caller can use the text after the lock is released while another request
// replaces the entry.
std::string LastAction(pappl_printer_t* printer) {
    std::lock_guard<std::mutex> lock(gMutex);
    auto it = gLastAction.find(papplPrinterGetID(printer));
    return it == gLastAction.end() ? "" : it->second;
}

// Guarded by gMutex as well; SetIdentifyMessage fills it.
std::map<int, std::string> gIdentify;

std::string IdentifyMessage(pappl_printer_t* printer) {
    std::lock_guard<std::mutex> lock(gMutex);
    auto it = gIdentify.find(papplPrinterGetID(printer));
    return it == gIdentify.end() ? "" : it->second;
}

// The printer a page belongs to, looked up anew on every request (it may have been deleted).
pappl_printer_t* PrinterOf(pappl_client_t* client, void* data) {
    // The callback data is no real pointer: PrinterCreated packs the printer's ID into it, and
    // this cast takes it out again.
    const int id = static_cast<int>(reinterpret_cast<std::intptr_t>(data));
    return papplSystemFindPrinter(papplClientGetSystem(client), nullptr, id, nullptr);
}

// A short answer that ends its body.
void Refuse(pappl_client_t* client, http_status_t status, const char* text,
            const char* type = "text/plain") {
    papplClientRespond(client, status, nullptr, type, 0, std::strlen(text));
    httpWrite2(papplClientGetHTTP(client), text, std::strlen(text));
}

// Whether the client may use a page that changes something: an administrator who has logged in
// (PAPPL asks for the login and answers otherwise), or root on the local socket. Asked when the
// page is shown, before anything is chosen on it, and again when its form comes back. Without
// credentials configured the answer says how to set a password.
bool Admit(pappl_client_t* client) {
    if (!CredentialsConfigured(papplClientGetSystem(client)) && !LocalAdministrator(client)) {
        const std::string page =
            "<!DOCTYPE html>\n<html><head><title>Forbidden</title></head>"
            "<body><p id=\"no-password\">" +
            HowToSetPassword() + "</p></body></html>\n";
        Refuse(client, HTTP_STATUS_FORBIDDEN, page.c_str(), "text/html");
        return false;
    }
    return papplClientHTMLAuthorize(client);
}

// A submitted form that may change something: it must come from an administrator and carry
// the page's form token.
class Form {
  public:
    Form() = default;
    // A form's fields as they were read, taken over.
    Form(int count, cups_option_t* options) : count_(count), options_(options) {}
    Form(const Form&) = delete;
    Form& operator=(const Form&) = delete;
    ~Form() { cupsFreeOptions(count_, options_); }

    // Reads the request's form; false when it is refused (the request has been answered).
    bool Read(pappl_client_t* client) {
        if (!Admit(client)) return false;
        count_ = papplClientGetForm(client, &options_);
        if (!papplClientIsValidForm(client, count_, options_)) {
            Refuse(client, HTTP_STATUS_BAD_REQUEST,
                   "This form has expired or did not come from this server.\n");
            return false;
        }
        return true;
    }

    // The value of a field, null when the form has none.
    const char* operator[](const std::string& name) const {
        // The pointer refers to the options this object holds, so it must not be used after the
        // Form is gone.
        return cupsGetOption(name.c_str(), count_, options_);
    }

  private:
    int count_ = 0;
    cups_option_t* options_ = nullptr;
};

bool IsPost(pappl_client_t* client) { return papplClientGetMethod(client) == HTTP_STATE_POST; }

// What a submitted form did, shown at the top of the page.
struct Outcome {
    std::string text;
    bool error = false;
};

// A page of the printer's: the header, then the outcome of a form if there was one; the
// caller writes the body and ends it with PageEnd.
void PageStart(pappl_client_t* client, pappl_printer_t* printer, const char* title,
               const Outcome& outcome = {}) {
    papplClientHTMLPrinterHeader(client, printer, title, 0, nullptr, nullptr);
    papplClientHTMLPuts(client, "<div class=\"row\"><div class=\"col-12\">\n");
    // A plain GET, or a form without a message, shows no banner.
    if (outcome.text.empty()) return;
    // PAPPL's HTMLPrintf escapes the strings it inserts, whereas HTMLPuts sends its text as it is.
    // Names, labels and messages therefore go through HTMLPrintf.
    papplClientHTMLPrintf(client,
                          "<div class=\"banner\" id=\"result\" data-error=\"%d\">%s</div>\n",
                          outcome.error ? 1 : 0, outcome.text.c_str());
}

void PageEnd(pappl_client_t* client) {
    papplClientHTMLPuts(client, "</div></div>\n");
    papplClientHTMLPrinterFooter(client);
}

// A form that posts to the printer's page `sub`.
void StartForm(pappl_client_t* client, pappl_printer_t* printer, const char* sub) {
    char path[256];
    papplPrinterGetPath(printer, sub, path, sizeof path);
    // PAPPL also writes the hidden form token here, which Form::Read checks on submission. The
    // caller writes the fields and the closing form tag.
    papplClientHTMLStartForm(client, path, false);
}

// Sends bytes to the printer's device when no job holds it.
std::string SendToDevice(pappl_printer_t* printer, const std::vector<std::uint8_t>& bytes) {
    if (!HoldDevice(printer)) return "the printer is busy";
    pappl_device_t* device = papplPrinterOpenDevice(printer);
    if (!device) {
        ReleaseDevice(printer);
        return "the printer's device cannot be opened";
    }
    const ssize_t written = papplDeviceWrite(device, bytes.data(), bytes.size());
    papplDeviceFlush(device);
    papplPrinterCloseDevice(printer);
    ReleaseDevice(printer);  // jobs that came meanwhile start now
    if (written != static_cast<ssize_t>(bytes.size())) return "the device did not take the block";
    return "";
}

// ---- status ---------------------------------------------------------------------------------

const char* StateName(ipp_pstate_t state) {
    switch (state) {
        case IPP_PSTATE_IDLE:
            return "idle";
        case IPP_PSTATE_PROCESSING:
            return "printing";
        default:
            return "stopped";
    }
}

bool StatusPage(pappl_client_t* client, void* data) {
    pappl_printer_t* printer = PrinterOf(client, data);
    if (!printer) return false;
    PageStart(client, printer, "Printer status");
    const Model& m = TheModel();
    pappl_pr_driver_data_t driver;
    papplPrinterGetDriverData(printer, &driver);
    papplClientHTMLPrintf(
        client,
        "<table class=\"form\" id=\"status\">\n"
        "<tr><th>State</th><td id=\"state\">%s</td></tr>\n"
        "<tr><th>Device</th><td>%s</td></tr>\n"
        "<tr><th>Jobs waiting or printing</th><td>%d</td></tr>\n"
        "<tr><th>Pages printed</th><td>%d</td></tr>\n"
        "<tr><th>Paper loaded</th><td>%s, %s</td></tr>\n",
        StateName(papplPrinterGetState(printer)), papplPrinterGetDeviceURI(printer),
        papplPrinterGetNumberOfActiveJobs(printer), papplPrinterGetImpressionsCompleted(printer),
        driver.media_default.size_name, driver.media_default.type);
    std::string papers, media;
    // The separator goes before each label except the first, giving "A, B" with no trailing comma.
    for (const auto& p : m.papers) papers += (papers.empty() ? "" : ", ") + p.label;
    for (const auto& x : m.media) media += (media.empty() ? "" : ", ") + x.label;
    // The strings returned by LastAction and IdentifyMessage are temporaries that live until this
    // whole call ends, so their c_str pointers stay valid for it.
    papplClientHTMLPrintf(client,
                          "<tr><th>Paper sizes</th><td>%s</td></tr>\n"
                          "<tr><th>Media types</th><td>%s</td></tr>\n"
                          "<tr><th>Last maintenance</th><td id=\"last\">%s</td></tr>\n"
                          "<tr><th>Identify message</th><td id=\"identify\">%s</td></tr>\n"
                          "</table>\n",
                          papers.c_str(), media.c_str(),
                          LastAction(printer).empty() ? "none" : LastAction(printer).c_str(),
                          IdentifyMessage(printer).c_str());
    PageEnd(client);
    return true;
}

// ---- maintenance ----------------------------------------------------------------------------

// Sends one of the functions shown to the printer's device.
Outcome Maintain(pappl_printer_t* printer, const char* action) {
    // Stays empty when the form has no action field or names a function that is not shown; nothing
    // is sent then, and the last result is left as it was.
    std::optional<int> code;
    for (const char* name : kFunctionsShown) {
        if (action && !std::strcmp(action, name)) code = qxprint::MaintenanceCode(name);
    }
    if (!code) return {"Unknown maintenance function.", true};
    Outcome outcome;
    // Building the block can throw as well as sending it fail. Both end up as an error outcome, so
    // the page is still rendered.
    try {
        const std::string problem = SendToDevice(printer, qxprint::MaintenanceBlock({*code}));
        outcome.error = !problem.empty();
        outcome.text =
            outcome.error ? "Not sent: " + problem + "." : std::string("Sent: ") + action + ".";
    } catch (const std::exception& e) {
        outcome = {std::string("Not sent: ") + e.what(), true};
    }
    // Failures are remembered too, so the status page shows the latest attempt and not the latest
    // success.
    Remember(printer, outcome.text);
    return outcome;
}

bool MaintenancePage(pappl_client_t* client, void* data) {
    pappl_printer_t* printer = PrinterOf(client, data);
    if (!printer) return false;
    Outcome outcome;
    if (!IsPost(client) && !Admit(client)) return true;
    if (IsPost(client)) {
        Form form;
        if (!form.Read(client)) return true;
        outcome = Maintain(printer, form["action"]);
        papplLogPrinter(printer, outcome.error ? PAPPL_LOGLEVEL_ERROR : PAPPL_LOGLEVEL_INFO,
                        "Maintenance: %s", outcome.text.c_str());
    }
    PageStart(client, printer, "Maintenance", outcome);
    for (const char* name : kFunctionsShown) {
        const char* label = name;
        for (const auto& f : qxprint::MaintenanceFunctions()) {
            if (!std::strcmp(f.name, name)) label = f.label;
        }
        StartForm(client, printer, "maintenance");
        papplClientHTMLPrintf(client,
                              "<input type=\"hidden\" name=\"action\" value=\"%s\">"
                              "<input type=\"submit\" id=\"%s\" value=\"%s\"></form>\n",
                              name, name, label);
    }
    PageEnd(client);
    return true;
}

// ---- stored values --------------------------------------------------------------------------

std::string Clock(int minutes) {
    char text[sizeof "-2147483648:-2147483648"];  // room for any two ints
    // Minutes from midnight to a time of day: 1350 becomes 22:30.
    std::snprintf(text, sizeof text, "%02d:%02d", minutes / 60, minutes % 60);
    return text;
}

// "HH:MM" into minutes from midnight, -1 if it is not a time of day.
int Minutes(const char* text) {
    int h = 0, m = 0;
    char extra = 0;
    // The extra %c detects trailing characters: "22:30" converts two items and passes, "22:30x"
    // converts three and "22" only one, so both are refused. A missing field arrives as null and
    // is refused before the scan.
    if (!text || std::sscanf(text, "%d:%d%c", &h, &m, &extra) != 2) return -1;
    if (h < 0 || h > 23 || m < 0 || m > 59) return -1;
    return h * 60 + m;
}

std::uint32_t Dword(const qxstore::Value& v) {
    std::uint32_t n = 0;
    // Lowest byte first: 46 05 00 00 in hexadecimal gives 0x0546, or 1350. Missing bytes count as
    // zero, and those after the fourth are ignored.
    for (std::size_t i = 0; i < v.bytes.size() && i < 4; ++i)
        n |= std::uint32_t{v.bytes[i]} << (8 * i);
    return n;
}

bool SetDword(const std::string& printer, const char* name, std::uint32_t value) {
    // Writes the bytes in the order Dword reads them, independent of the machine's own byte order.
    qxstore::Value v{
        name,
        {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
         static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)},
        true};
    return qxstore::SetValue(printer, v);
}

// A stored value as a reader takes it: the values this page sets in their own terms, any other
// 4-byte value as a number, binary values as their bytes.
std::string Shown(const qxstore::Value& v) {
    if (!v.dword) {
        std::string text = std::to_string(v.bytes.size()) + " bytes:";
        char hex[4];
        for (std::uint8_t b : v.bytes) {
            std::snprintf(hex, sizeof hex, " %02X", b);
            text += hex;
        }
        return text;
    }
    const std::uint32_t n = Dword(v);
    if (v.name == kQuietEnable) return n ? "on" : "off";
    if (v.name == kEcpMode) return n ? "ECP" : "Nibble";
    if (v.name == kQuietTime) {
        return "from " + Clock(static_cast<int>(n & 0xFFFF) % kMinutesPerDay) + " to " +
               Clock(static_cast<int>(n >> 16) % kMinutesPerDay);
    }
    return std::to_string(static_cast<std::int32_t>(n));
}

// Writes the quiet hours and the port mode of the form into the printer's stored values.
Outcome SaveStoredValues(const std::string& store, const Form& form) {
    const int start = Minutes(form["quiet-start"]);
    const int end = Minutes(form["quiet-end"]);
    const char* ecp = form["ecp"];
    // Browsers leave an unticked checkbox out of the form, so the presence of the field is the
    // answer and its value does not matter.
    const bool quiet = form["quiet"] != nullptr;
    // All fields are checked before the first write, so a form with a bad field changes nothing in
    // the store.
    if (start < 0 || end < 0) return {"The quiet hours want times of day as HH:MM.", true};
    if (!ecp || (std::strcmp(ecp, "0") && std::strcmp(ecp, "1"))) {
        return {"Unknown port mode.", true};
    }
    // Runs left to right and stops at the first failure; values written before it stay written.
    // The printer's entry comes first because the values go into it. For 22:00 to 07:00 the window
    // is 1320 in the low half and 420 in the high half, 0x01A40528.
    if (!qxstore::CreatePrinter(store) || !SetDword(store, kQuietEnable, quiet ? 1 : 0) ||
        !SetDword(store, kQuietTime,
                  static_cast<std::uint32_t>(start) | static_cast<std::uint32_t>(end) << 16) ||
        !SetDword(store, kEcpMode, static_cast<std::uint32_t>(std::atoi(ecp)))) {
        return {"The printer-data store could not be written.", true};
    }
    return {"Saved.", false};
}

bool StoredValuesPage(pappl_client_t* client, void* data) {
    pappl_printer_t* printer = PrinterOf(client, data);
    if (!printer) return false;
    const std::string store = StoreName(printer);
    Outcome outcome;
    if (!IsPost(client) && !Admit(client)) return true;
    if (IsPost(client)) {
        Form form;
        if (!form.Read(client)) return true;
        outcome = SaveStoredValues(store, form);
    }

    std::vector<qxstore::Value> values;
    qxstore::ListValues(store, values);
    std::uint32_t quietTime = 0, quietOn = 0, ecpMode = 1;  // the database's readings when unset
    for (const auto& v : values) {
        if (v.name == kQuietTime) quietTime = Dword(v);
        if (v.name == kQuietEnable) quietOn = Dword(v);
        if (v.name == kEcpMode) ecpMode = Dword(v);
    }
    const int qStart = static_cast<int>(quietTime & 0xFFFF) % kMinutesPerDay;
    const int qEnd = static_cast<int>(quietTime >> 16) % kMinutesPerDay;

    PageStart(client, printer, "Stored values", outcome);
    StartForm(client, printer, "stored");
    papplClientHTMLPrintf(
        client,
        "<table class=\"form\">\n"
        "<tr><th>Quiet mode</th><td><input type=\"checkbox\" name=\"quiet\" id=\"quiet\"%s> "
        "from <input type=\"time\" name=\"quiet-start\" value=\"%s\"> to "
        "<input type=\"time\" name=\"quiet-end\" value=\"%s\"></td></tr>\n"
        "<tr><th>Port mode</th><td><select name=\"ecp\"><option value=\"0\"%s>Nibble</option>"
        "<option value=\"1\"%s>ECP</option></select></td></tr>\n"
        "<tr><th></th><td><input type=\"submit\" id=\"save\" value=\"Save\"></td></tr>\n"
        "</table></form>\n<h2 class=\"title\">All values of printer \"%s\"</h2>\n"
        "<table class=\"list\" id=\"values\">\n",
        quietOn ? " checked" : "", Clock(qStart).c_str(), Clock(qEnd).c_str(),
        ecpMode == 0 ? " selected" : "", ecpMode != 0 ? " selected" : "", store.c_str());
    for (const auto& v : values) {
        papplClientHTMLPuts(client, "<tr><td>");
        papplClientHTMLEscape(client, v.name.c_str(), 0);
        papplClientHTMLPuts(client, "</td><td>");
        papplClientHTMLEscape(client, Shown(v).c_str(), 0);
        papplClientHTMLPuts(client, "</td></tr>\n");
    }
    papplClientHTMLPuts(client, "</table>\n");
    PageEnd(client);
    return true;
}

// ---- calibration ----------------------------------------------------------------------------

// Source table files: names of at most 15 characters with '0' before the last '.'.
std::vector<std::string> TableFiles() {
    std::vector<std::string> names;
    // A directory that cannot be opened gives an empty list, and Calibrate then refuses each form
    // for want of a known table.
    if (DIR* dir = opendir(gTableDir.c_str())) {
        while (dirent* e = readdir(dir)) {
            const std::string name = e->d_name;
            const auto dot = name.rfind('.');
            // "Tab0.TBL" passes, since its last dot is at index 4 and index 3 holds '0';
            // "Tab1.TBL" does not. The entries "." and ".." fail the same test. Testing dot > 0
            // first keeps the index from running below the start.
            if (name.size() <= kMaxTableName && dot != std::string::npos && dot > 0 &&
                name[dot - 1] == '0' && name.find('/') == std::string::npos) {
                names.push_back(name);
            }
        }
        closedir(dir);
    }
    // readdir returns entries in no fixed order; sorting keeps the choice list steady between
    // requests.
    std::sort(names.begin(), names.end());
    return names;
}

const char* CalibrationResult(int code) {
    switch (code) {
        case CAL_OK:
            return "done";
        case CAL_ERR_INVALID:
            return "an adjustment value was not accepted";
        case CAL_ERR_NO_MEMORY:
            return "out of memory";
        case CAL_ERR_FILE:
            return "a table file could not be read or written";
        default:
            return "failed";
    }
}

// Where a printer's calibration copies and their list are kept.
std::string CalibrationDirOf(pappl_printer_t* printer) {
    return gCalibrationDir + "/" + StoreName(printer);
}

// One QXCalibration of the form's table file (one the directory lists, never a path from the
// form) for its media, with one adjustment per ink.
Outcome Calibrate(pappl_printer_t* printer, const Form& form,
                  const std::vector<std::string>& tables) {
    const Model& m = TheModel();
    const char* table = form["table"];
    const char* mediaText = form["media"];
    const Media* media = mediaText ? FindMedia(m, std::atoi(mediaText)) : nullptr;
    std::int16_t adjust[6] = {};
    bool valid = true;
    for (int slot = 0; slot < kSlots; ++slot) {
        const char* v = form["adjust" + std::to_string(slot)];
        const int n = v ? std::atoi(v) : 1;
        valid = valid && std::find(std::begin(kAdjustments), std::end(kAdjustments), n) !=
                             std::end(kAdjustments);
        adjust[slot] = static_cast<std::int16_t>(n);
    }
    const bool known =
        table && std::find(tables.begin(), tables.end(), std::string(table)) != tables.end();
    if (!known || !media || !valid) {
        return {"Choose a table file, a media type and an adjustment for each colour.", true};
    }
    const std::string dir = CalibrationDirOf(printer);
    mkdir(dir.c_str(), 0700);
    // The keys and list a job's tone tables are looked up by (qxprint::ToneTableFileInEffect).
    qxprint::CalibrationKeys keys;
    try {
        keys = qxprint::CalibrationKeysFor(media->code);
    } catch (const qxprint::Error& e) {
        return {std::string("The media cannot be calibrated: ") + e.what(), true};
    }
    CalibrationRequest request{keys.key1, kInkSet, keys.key2, keys.key3, keys.key4};
    CalibrationNames names{};
    std::snprintf(names.source_name, sizeof names.source_name, "%s", table);
    std::memcpy(names.list_prefix, qxprint::kCalibrationListPrefix, kPrefixLength);
    const std::u16string source = qxprint::db::Utf16(gTableDir), target = qxprint::db::Utf16(dir);
    // The call reuses a copy recorded for the same keys whatever adjustments made it: the
    // media's copy is set aside, so that the call makes it anew with these adjustments, and
    // put back when the call fails.
    const std::string old = qxprint::CalibratedCopy(dir, media->code);
    const std::string aside = old.empty() ? old : old + ".previous";
    if (!old.empty() && std::rename(old.c_str(), aside.c_str()) != 0) {
        return {"The calibrated copy cannot be made anew: " + std::string(std::strerror(errno)),
                true};
    }
    const int code = QXCalibration(&request, &names, adjust, source.c_str(), target.c_str());
    if (!aside.empty()) {
        if (code == CAL_OK) {
            std::remove(aside.c_str());
        } else {
            std::rename(aside.c_str(), old.c_str());
        }
    }
    const std::string name(names.result_name, strnlen(names.result_name, sizeof names.result_name));
    return {std::string("Calibration ") + CalibrationResult(code) + " (" + std::to_string(code) +
                "); the table file to use is " + name + ".",
            code != CAL_OK};
}

// " selected" for the option of a select whose value was the one chosen.
const char* Selected(const std::map<std::string, std::string>& chosen, const std::string& field,
                     const std::string& value) {
    auto it = chosen.find(field);
    return it != chosen.end() && it->second == value ? " selected" : "";
}

bool CalibrationPage(pappl_client_t* client, void* data) {
    pappl_printer_t* printer = PrinterOf(client, data);
    if (!printer) return false;
    const Model& m = TheModel();
    const std::vector<std::string> tables = TableFiles();
    static const char* const kInks[kSlots] = {"Black", "Yellow", "Magenta", "Cyan"};
    Outcome outcome;
    std::map<std::string, std::string> chosen;  // the form's choices, shown again
    if (!IsPost(client) && !Admit(client)) return true;
    if (IsPost(client)) {
        Form form;
        if (!form.Read(client)) return true;
        outcome = Calibrate(printer, form, tables);
        Remember(printer, outcome.text);
        for (int slot = -2; slot < kSlots; ++slot) {
            const std::string field = slot == -2   ? "table"
                                      : slot == -1 ? "media"
                                                   : "adjust" + std::to_string(slot);
            if (const char* v = form[field]) chosen[field] = v;
        }
    }

    PageStart(client, printer, "Calibration", outcome);
    if (tables.empty()) {
        papplClientHTMLPuts(client,
                            "<p class=\"banner\" id=\"no-tables\">No source tone-table "
                            "file to calibrate: the directory ");
        papplClientHTMLEscape(client, gTableDir.c_str(), 0);
        papplClientHTMLPuts(client,
                            " holds none (a file name of at most 15 characters with a 0 before "
                            "its last dot). The server takes another directory with "
                            "<code>-o table-directory=DIR</code>.</p>\n");
    }
    StartForm(client, printer, "calibration");
    papplClientHTMLPuts(
        client, "<table class=\"form\">\n<tr><th>Table file</th><td><select name=\"table\">");
    for (const auto& t : tables) {
        papplClientHTMLPrintf(client, "<option%s>%s</option>", Selected(chosen, "table", t),
                              t.c_str());
    }
    papplClientHTMLPuts(client,
                        "</select></td></tr>\n<tr><th>Media</th><td><select name=\"media\">");
    for (const auto& x : m.media) {
        papplClientHTMLPrintf(client, "<option value=\"%d\"%s>%s</option>", x.code,
                              Selected(chosen, "media", std::to_string(x.code)), x.label.c_str());
    }
    papplClientHTMLPuts(client, "</select></td></tr>\n");
    for (int slot = 0; slot < kSlots; ++slot) {
        const std::string field = "adjust" + std::to_string(slot);
        papplClientHTMLPrintf(client,
                              "<tr><th>%s</th><td><select name=\"%s\">"
                              "<option value=\"0\"%s>as made</option>"
                              "<option value=\"-3\"%s>lighter</option>"
                              "<option value=\"3\"%s>lighter still</option></select></td></tr>\n",
                              kInks[slot], field.c_str(), Selected(chosen, field, "0"),
                              Selected(chosen, field, "-3"), Selected(chosen, field, "3"));
    }
    papplClientHTMLPuts(client,
                        "<tr><th></th><td><input type=\"submit\" id=\"calibrate\" "
                        "value=\"Calibrate\"></td></tr>\n</table></form>\n");
    PageEnd(client);
    return true;
}

// ---- output profile -------------------------------------------------------------------------

// The printer profiles of the profile directory that a printer may take: files named NAME.icc
// or NAME.icm that are ICC profiles of a CMYK printer.
std::vector<std::string> PrinterProfiles() {
    std::vector<std::string> names;
    if (DIR* dir = opendir(gProfileDir.c_str())) {
        while (dirent* e = readdir(dir)) {
            const std::string name = e->d_name;
            const auto dot = name.rfind('.');
            if (name.empty() || name.front() == '.' || dot == std::string::npos) continue;
            const std::string ext = name.substr(dot);
            if (ext != ".icc" && ext != ".icm") continue;
            try {
                qxprint::CheckPrinterProfile(gProfileDir + "/" + name);
                names.push_back(name);
            } catch (const qxprint::Error&) {
            }
        }
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The profile a printer was given on its page, "" for its media's own.
std::string ChosenProfile(pappl_printer_t* printer) {
    std::ifstream in(CalibrationDirOf(printer) + "/" + kProfileChoice);
    std::string name;
    std::getline(in, name);
    return name;
}

// Keeps the form's profile (one the directory lists, never a path from the form), or the
// media's own for an empty choice; written whole or not at all.
Outcome ChooseProfile(pappl_printer_t* printer, const Form& form) {
    const char* chosen = form["profile"];
    const std::vector<std::string> profiles = PrinterProfiles();
    const std::string name = chosen ? chosen : "";
    if (!chosen ||
        (!name.empty() && std::find(profiles.begin(), profiles.end(), name) == profiles.end())) {
        return {"Choose one of the profiles listed.", true};
    }
    const std::string dir = CalibrationDirOf(printer), file = dir + "/" + kProfileChoice;
    mkdir(dir.c_str(), 0700);
    const std::string temporary = file + ".new";
    bool written = false;
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << name << "\n";
        out.flush();
        written = static_cast<bool>(out);
    }
    if (!written || std::rename(temporary.c_str(), file.c_str()) != 0) {
        std::remove(temporary.c_str());
        return {"The choice could not be saved.", true};
    }
    return {name.empty() ? std::string("Output profile: each media's own.")
                         : "Output profile: " + name + ".",
            false};
}

bool ColourPage(pappl_client_t* client, void* data) {
    pappl_printer_t* printer = PrinterOf(client, data);
    if (!printer) return false;
    Outcome outcome;
    if (!IsPost(client) && !Admit(client)) return true;
    if (IsPost(client)) {
        Form form;
        if (!form.Read(client)) return true;
        outcome = ChooseProfile(printer, form);
        Remember(printer, outcome.text);
    }
    const std::string chosen = ChosenProfile(printer);
    PageStart(client, printer, "Colour", outcome);
    StartForm(client, printer, "colour");
    papplClientHTMLPrintf(client,
                          "<table class=\"form\">\n<tr><th>Output profile</th><td><select "
                          "name=\"profile\"><option value=\"\"%s>each media's own</option>",
                          chosen.empty() ? " selected" : "");
    for (const auto& p : PrinterProfiles()) {
        papplClientHTMLPrintf(client, "<option value=\"%s\"%s>%s</option>", p.c_str(),
                              p == chosen ? " selected" : "", p.c_str());
    }
    papplClientHTMLPuts(client,
                        "</select></td></tr>\n<tr><th></th><td><input type=\"submit\" "
                        "id=\"choose\" value=\"Save\"></td></tr>\n</table></form>\n"
                        "<p>The printer profiles (ICC, CMYK output) of the directory ");
    papplClientHTMLEscape(client, gProfileDir.c_str(), 0);
    papplClientHTMLPuts(client,
                        " (the server takes another with <code>-o profile-directory=DIR</code>); "
                        "each media's own is the ink model the print library installs.</p>\n");
    PageEnd(client);
    return true;
}

// The model's media types as IPP strings: "media-type.KEYWORD" = "LABEL"; one a line.
std::string MediaStrings() {
    std::string text;
    try {
        for (const auto& x : TheModel().media) {
            std::string label;
            for (char c : x.label) {
                if (c == '"' || c == '\\') label += '\\';
                label += c;
            }
            text += "\"media-type." + x.keyword + "\" = \"" + label + "\";\n";
        }
    } catch (const std::exception&) {
        text.clear();  // no model: no labels
    }
    return text;
}

// The sub path is used for registration here and again by the page's own StartForm call. If the
// two differ, a submitted form does not reach its page.
struct PageDef {
    const char* sub;
    const char* label;
    pappl_resource_cb_t cb;
};

constexpr PageDef kPages[] = {
    {"qxstatus", "Status", StatusPage},
    {"maintenance", "Maintenance", MaintenancePage},
    {"calibration", "Calibration", CalibrationPage},
    {"stored", "Stored values", StoredValuesPage},
    {"colour", "Colour", ColourPage},
};

}  // namespace

void AddSystemPages(pappl_system_t* system, const std::string& calibrationDir,
                    const std::string& tableDir, const std::string& profileDir) {
    gCalibrationDir = calibrationDir;
    gTableDir = tableDir;
    gProfileDir = profileDir;
    // The labels of the media types for clients (printer-strings-uri, which the driver
    // attributes name): CUPS and others show a keyword they have no label of their own for as
    // it stands ("Photographic2"). A resource of its own, not a PAPPL localization: PAPPL 1.3
    // then lists printer-strings-languages-supported twice.
    static const std::string strings = MediaStrings();
    if (!strings.empty()) {
        papplSystemAddResourceString(system, kStringsPath, "text/strings", strings.c_str());
    }
}

std::string ToneTableFileFor(pappl_printer_t* printer, const qxprint::Plan& plan) {
    return qxprint::ToneTableFileInEffect(plan, gTableDir,
                                          gCalibrationDir.empty() ? "" : CalibrationDirOf(printer));
}

std::string OutputProfileFor(pappl_printer_t* printer, const qxprint::Plan& plan) {
    const std::string chosen = gCalibrationDir.empty() ? "" : ChosenProfile(printer);
    return qxprint::OutputProfileInEffect(plan, chosen.empty() ? "" : gProfileDir + "/" + chosen);
}

void SetIdentifyMessage(pappl_printer_t* printer, const std::string& message) {
    std::lock_guard<std::mutex> lock(gMutex);
    // Replaces the printer's earlier message; an empty text clears what the status page shows.
    gIdentify[papplPrinterGetID(printer)] = message;
}

void PrinterCreated(pappl_printer_t* printer, void*) {
    RefreshDriverAttributes(printer);
    qxstore::CreatePrinter(StoreName(printer));
    // The four ink cartridges; the printer reports no levels.
    constexpr int kUnknownLevel = -1;
    pappl_supply_t inks[] = {
        {PAPPL_SUPPLY_COLOR_BLACK, "Black ink", true, kUnknownLevel,
         PAPPL_SUPPLY_TYPE_INK_CARTRIDGE},
        {PAPPL_SUPPLY_COLOR_CYAN, "Cyan ink", true, kUnknownLevel, PAPPL_SUPPLY_TYPE_INK_CARTRIDGE},
        {PAPPL_SUPPLY_COLOR_MAGENTA, "Magenta ink", true, kUnknownLevel,
         PAPPL_SUPPLY_TYPE_INK_CARTRIDGE},
        {PAPPL_SUPPLY_COLOR_YELLOW, "Yellow ink", true, kUnknownLevel,
         PAPPL_SUPPLY_TYPE_INK_CARTRIDGE},
    };
    papplPrinterSetSupplies(printer, static_cast<int>(std::size(inks)), inks);
    pappl_system_t* system = papplPrinterGetSystem(printer);
    void* id = reinterpret_cast<void*>(static_cast<std::intptr_t>(papplPrinterGetID(printer)));
    for (const auto& page : kPages) {
        char path[256];
        papplPrinterGetPath(printer, page.sub, path, sizeof path);
        papplSystemAddResourceCallback(system, path, "text/html", page.cb, id);
        papplPrinterAddLink(printer, page.label, path,
                            PAPPL_LOPTIONS_NAVIGATION | PAPPL_LOPTIONS_STATUS);
    }
}

}  // namespace qxprinter
