#include "ACVHostSDK.h"

// The suite cache reports a suite it cannot acquire by throwing; the routine that owns the
// cache catches the integer and returns it.
void AEGP_SuiteHandler::MissingSuiteError() const {
  throw static_cast<A_Err>(PF_Err_BAD_CALLBACK_PARAM);
}
