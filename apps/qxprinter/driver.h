// The printer driver of qxprinter: the driver data PAPPL advertises (from the model database)
// and the raster callbacks that hand each page's lines to qxprint.
#pragma once

#include <pappl/pappl.h>

#include <string>

namespace qxprinter {

constexpr const char* kDriverName = "qx-inkjet";

// The drivers this application offers (one: the printer model of the database).
int DriverCount();
pappl_pr_driver_t* Drivers();

bool DriverCallback(pappl_system_t* system, const char* driverName, const char* deviceUri,
                    const char* deviceId, pappl_pr_driver_data_t* data, ipp_t** attrs,
                    void* context);
const char* AutoAddCallback(const char* deviceInfo, const char* deviceUri, const char* deviceId,
                            void* context);

// The printer-data store's name for a PAPPL printer (the printer name; a name the store
// refuses, such as one starting with '.', gets a prefix).
std::string StoreName(pappl_printer_t* printer);

// Job starts (jobstart.cpp): the starter thread, begun once the printers are loaded, starts
// each printer's jobs one at a time while nothing else uses its device. The pages hold a
// printer's device through HoldDevice (false: still in use after a while) and ReleaseDevice.
void StartJobStarter(pappl_system_t* system);
bool HoldDevice(pappl_printer_t* printer);
void ReleaseDevice(pappl_printer_t* printer);

// The last Identify-Printer message of a printer, shown on its status page.
void SetIdentifyMessage(pappl_printer_t* printer, const std::string& message);

}  // namespace qxprinter
