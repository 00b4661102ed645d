/*
 * Rethrows the exception in flight so that each catch clause can match it by type and return the
 * matching host error code.
 */
#include "ACVErrors.h"

#include <new>

PF_Err ACVErrorFromCurrentException() noexcept {
  try {
    throw;
  } catch (A_Err err) {
    return err != PF_Err_NONE ? err : PF_Err_INTERNAL_STRUCT_DAMAGED;
  } catch (const std::bad_alloc&) {
    return PF_Err_OUT_OF_MEMORY;
  } catch (...) {
    return PF_Err_INTERNAL_STRUCT_DAMAGED;
  }
}
