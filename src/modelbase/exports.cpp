// The six exports of modelbase, bound to this model's database image.
#include "engine.h"
#include "fault.h"
#include "model_image.h"
#include "qxcore/modelbase_testing.h"

using qxmb::AccessDatabase;
using qxmb::kModelImage;

extern "C" {

// Binds exported C functions to the one query routine, AccessDatabase, each passing kModelImage
// and the selector of its own database. Arguments and result go through unchanged, so the rules
// for null contexts, item ranges and buffer sizes are those of AccessDatabase. A build with
// QX_FAULT_INJECTION also exports the test hook.
QX_API int32_t QX_CALL TVO_AccessRootDataBase(uint32_t item, const QueryContext* context,
                                              uint32_t bufferSize, void* buffer,
                                              uint32_t* sizeOut) {
    return AccessDatabase(kModelImage, qxmb::kRoot, item, context, bufferSize, buffer, sizeOut);
}

// kDrv is the one selector whose items AccessDatabase gives to DispatchDriverItem instead of
// LookupItem and CopyLeaf.
QX_API int32_t QX_CALL TVO_AccessDrvDataBase(uint32_t item, const QueryContext* context,
                                             uint32_t bufferSize, void* buffer, uint32_t* sizeOut) {
    return AccessDatabase(kModelImage, qxmb::kDrv, item, context, bufferSize, buffer, sizeOut);
}

QX_API int32_t QX_CALL TVO_AccessLMDataBase(uint32_t item, const QueryContext* context,
                                            uint32_t bufferSize, void* buffer, uint32_t* sizeOut) {
    return AccessDatabase(kModelImage, qxmb::kLM, item, context, bufferSize, buffer, sizeOut);
}

// The selector also picks the item range: a number outside that of kMnt gives DB_NO_VALUE here.
QX_API int32_t QX_CALL TVO_AccessMntDataBase(uint32_t item, const QueryContext* context,
                                             uint32_t bufferSize, void* buffer, uint32_t* sizeOut) {
    return AccessDatabase(kModelImage, qxmb::kMnt, item, context, bufferSize, buffer, sizeOut);
}

QX_API int32_t QX_CALL TVO_AccessPADataBase(uint32_t item, const QueryContext* context,
                                            uint32_t bufferSize, void* buffer, uint32_t* sizeOut) {
    return AccessDatabase(kModelImage, qxmb::kPA, item, context, bufferSize, buffer, sizeOut);
}

// kSM is the highest selector AccessDatabase accepts.
QX_API int32_t QX_CALL TVO_AccessSMDataBase(uint32_t item, const QueryContext* context,
                                            uint32_t bufferSize, void* buffer, uint32_t* sizeOut) {
    return AccessDatabase(kModelImage, qxmb::kSM, item, context, bufferSize, buffer, sizeOut);
}

#ifdef QX_FAULT_INJECTION
// Each call with a valid kind also restarts that kind's count at zero.
QX_API int32_t QX_CALL qxModelbaseFaultInject(int32_t kind, int32_t n) {
    return qxmb::FaultInject(kind, n);
}
#endif

}  // extern "C"
