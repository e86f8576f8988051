#ifndef MIRTAVELONQUIS_SAVE_OUTCOME_PRIVATE_H
#define MIRTAVELONQUIS_SAVE_OUTCOME_PRIVATE_H

#include "save_outcome.h"

#include <string>

// For this folder's sources only: the outcome of a replacement's result
// (0, an errno value, or one of file_replacement's own errors).
SaveOutcome save_outcome_of_error(int error);
// The words for such an error.
std::string reason_of_error(int error);
// Its kind.
SaveOutcome::Cause cause_of_error(int error);

#endif
