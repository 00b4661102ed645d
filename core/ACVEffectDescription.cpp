/*
 * Writes the About text into the host's return message: name, version, build and platform, then a
 * carriage return and the description.
 */
#include "ACVEffectDescription.h"

#include <cstdio>

#include "ACVAbout.h"

PF_Err writeAboutText(PF_OutData* out_data) {
  constexpr size_t kMessageSize = sizeof(out_data->return_msg);
  static_assert(kMessageSize == 256, "the host's return message holds 256 bytes");
  // A longer text is cut to 255 characters and still ends with a zero byte.
  std::snprintf(out_data->return_msg, kMessageSize, "%s v%s b%d (%s)\r%s", kACVDisplayName,
                kACVVersionText, kACVBuildNumber, kACVPlatformName, kACVAboutDescription);
  out_data->return_msg[kMessageSize - 1] = '\0';
  return PF_Err_NONE;
}
