// How the procedures hand what they met to TavixContext::report.
#pragma once

#include "client/tavix_comms.h"

namespace flashdesk::detail {

inline void NoteFailure(TavixContext& ctx, const FailureReport& report) {
  if (ctx.report != nullptr) *ctx.report = report;
}

}  // namespace flashdesk::detail
