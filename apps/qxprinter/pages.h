// The web pages of qxprinter beside PAPPL's own: per printer a status page, maintenance
// (nozzle check, head cleaning, power off), calibration and the printer's stored values.
// Every page that changes something needs PAPPL's authentication and a valid form token.
#pragma once

#include <pappl/pappl.h>

#include <memory>
#include <string>

#include "qxcore/print.h"

namespace qxprinter {

// Where the labels of the media types are served (English).
constexpr const char* kStringsPath = "/qxprinter/en.strings";

// Where the calibration copies are kept (one directory per printer below it, with the
// printer's choice of output profile), where the source table files are, and the printer
// profiles the colour page offers.
void AddSystemPages(pappl_system_t* system, const std::string& calibrationDir,
                    const std::string& tableDir, const std::string& profileDir);

// The table file whose tone curves a job of the printer goes through: the copy that the
// printer's calibration (its page) keeps for the plan's media, else the source table file the
// plan's colour records name in the table directory; empty when neither is there.
std::string ToneTableFileFor(pappl_printer_t* printer, const qxprint::Plan& plan);

// The output profile a job of the printer goes through: the printer profile chosen on its
// colour page, else the ink model's profile of the plan's media where the print library
// installed it, else none (the built-in separation, which that profile tabulates). Throws
// qxprint::Error naming a chosen file that is no longer a printer profile.
std::string OutputProfileFor(pappl_printer_t* printer, const qxprint::Plan& plan);

// Printer creation callback: the printer's entry in the printer-data store and its pages.
void PrinterCreated(pappl_printer_t* printer, void* data);

}  // namespace qxprinter
