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

// Tell the job-start wrapper (jobstart.cpp) that a job of the printer has started (its thread
// runs), that it has ended (PAPPL goes on to close the device), and that the printer's device,
// held by something other than a job, is free again (PAPPL started no job meanwhile): the
// printer's pending jobs are checked anew.
void NoteJobStart(pappl_printer_t* printer);
void NoteJobEnd(pappl_printer_t* printer);
void CheckJobsAgain(pappl_printer_t* printer);

// The last Identify-Printer message of a printer, shown on its status page.
void SetIdentifyMessage(pappl_printer_t* printer, const std::string& message);

}  // namespace qxprinter
