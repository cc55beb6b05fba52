/*
 * Forwards thread control to a ZELThreadObj, which calls back into the owner's virtual BeforeRun,
 * Run and AfterRun.
 */
#include "zel/ZELThread.h"

#include "zel/ZELThreadObj.h"

namespace zel {

ZELThread::ZELThread() : obj_(std::make_unique<ZELThreadObj>(*this)) {}

// Defined here because unique_ptr needs the complete ZELThreadObj to delete it.
ZELThread::~ZELThread() = default;

bool ZELThread::Start() { return obj_->Start(); }
bool ZELThread::RequestStop() { return obj_->RequestStop(); }
bool ZELThread::WaitForStop() { return obj_->WaitForStop(); }
bool ZELThread::StopRequested() { return obj_->StopRequested(); }
bool ZELThread::IsRunning() { return obj_->IsRunning(); }
bool ZELThread::BeforeRun() { return true; }
bool ZELThread::AfterRun() { return true; }

}  // namespace zel
