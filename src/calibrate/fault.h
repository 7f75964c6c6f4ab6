// calibrate: the failure points of the library.
//
// Every allocation and every file operation passes one of these checks just before it goes
// to the platform. In a build without QX_FAULT_INJECTION they are constant false.
#pragma once

namespace qxcal {

#if defined(QX_FAULT_INJECTION)
// Counts an allocation; true when the test hook makes this one fail.
bool AllocationFails();
// Counts a file operation; true when the test hook makes this one fail. Ends the process
// when the hook is armed to stop it here.
bool FileOperationFails();
#else
inline bool AllocationFails() { return false; }
inline bool FileOperationFails() { return false; }
#endif

}  // namespace qxcal
