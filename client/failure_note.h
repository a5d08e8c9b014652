// How the procedures hand what they met to TavixContext::report.
#pragma once

#include "client/boot_loader_client.h"

namespace flashdesk::detail {

inline void NoteFailure(TavixContext& ctx, const FailureReport& report) {
  if (ctx.report != nullptr) *ctx.report = report;
}

}  // namespace flashdesk::detail
