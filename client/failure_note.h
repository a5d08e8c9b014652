// How the procedures hand what they met to TavixContext::report, and the
// steps they begin to TavixContext::steps.
#pragma once

#include "client/boot_loader_client.h"

namespace flashdesk::detail {

inline void NoteFailure(TavixContext& ctx, const FailureReport& report) {
  if (ctx.report != nullptr) *ctx.report = report;
}

inline void NoteStep(TavixContext& ctx, Step step) {
  if (ctx.steps != nullptr) ctx.steps->push_back(step);
}

}  // namespace flashdesk::detail
