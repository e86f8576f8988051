#ifndef MIRTAVELONQUIS_ADMIN_SAVE_PRIVATE_H
#define MIRTAVELONQUIS_ADMIN_SAVE_PRIVATE_H

#include "admin_save.h"

#include <string>

// Between admin_save.cpp, which watches the helper and tells the window,
// and each platform's source, which starts it, ends it and reads how it
// ended. Each platform's source defines AdminSave::Helper, AdminSave::End,
// AdminSave::available and AdminSave::start, and the functions below.
namespace admin_save_private
{
// Said when the helper failed without a reason of its own.
extern const char* const helper_failed;

// What the helper's exit status says. The child is gone: ending the
// helper afterwards must not touch it.
SaveOutcome outcome_of_exit(AdminSave::Helper& helper, int status);
} // namespace admin_save_private

#endif
