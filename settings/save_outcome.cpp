#include "save_outcome_private.h"

#include "file_replacement.h"

#include <cerrno>

namespace
{
using Cause = SaveOutcome::Cause;

// Each cause and the replacement's error it stands for.
struct Named
{
  Cause cause;
  int error;
};

constexpr Named causes[] = {
    {Cause::access_denied, EACCES},
    {Cause::not_permitted, EPERM},
    {Cause::read_only_file_system, EROFS},
    {Cause::no_space, ENOSPC},
    {Cause::not_found, ENOENT},
    {Cause::is_a_folder, EISDIR},
    {Cause::invalid, EINVAL},
    {Cause::busy, EBUSY},
    {Cause::exists, EEXIST},
    {Cause::input_output, EIO},
    {Cause::read_only_file, file_replacement::read_only_file},
    {Cause::not_regular_file, file_replacement::not_regular_file},
    {Cause::new_file_aside, file_replacement::new_file_aside},
    {Cause::name_too_long, ENAMETOOLONG},
    {Cause::no_memory, ENOMEM},
    {Cause::too_many_open_files, EMFILE},
    {Cause::too_big, EFBIG},
    {Cause::not_a_folder, ENOTDIR},
    {Cause::damaged_file, file_replacement::damaged_file},
    {Cause::foreign_link, file_replacement::foreign_link},
    {Cause::shared_link, file_replacement::shared_link},
    {Cause::immutable_file, file_replacement::immutable_file},
    {Cause::marked_folder, file_replacement::marked_folder},
    {Cause::too_large, file_replacement::too_large},
    {Cause::stray_name, file_replacement::stray_name},
    {Cause::shared_file, file_replacement::shared_file},
    {Cause::unsafe_lock, file_replacement::unsafe_lock},
    {Cause::rights_kept_changing, file_replacement::rights_kept_changing},
    {Cause::changed_since_read, file_replacement::declined},
    {Cause::stopped, file_replacement::stopped},
};
} // namespace

SaveOutcome::Cause cause_of_error(int error)
{
  if (error == 0)
    return Cause::none;
  for (const Named& named : causes)
    if (named.error == error)
      return named.cause;
  return Cause::other;
}

std::string reason_of_error(int error)
{
  using namespace file_replacement;
  switch (error)
  {
  case foreign_link: return "un lien symbolique du chemin appartient a un autre utilisateur";
  case shared_link: return "un lien symbolique du chemin porte plusieurs noms";
  case immutable_file: return "le fichier est marque immuable ou en ajout seul";
  case not_regular_file: return "le chemin ne mene pas a un fichier ordinaire";
  case read_only_file: return "le fichier est en lecture seule";
  case marked_folder: return "le dossier est marque immuable ou en ajout seul";
  case too_large: return "le fichier depasse 1 Mio et ne peut etre reecrit sur place";
  case damaged_file: return "le fichier a pu etre endommage";
  case stray_name: return "un fichier temporaire n'a pas pu etre retire a cote du fichier";
  case shared_file:
    return "le fichier porte aussi un autre nom, qui peut etre le fichier d'un autre utilisateur : "
           "il n'est pas reecrit sur place ; l'administrateur trouve cet autre nom avec "
           "find / -xdev -samefile suivi du chemin du fichier, et le retire";
  case declined: return "le fichier a ete modifie depuis sa lecture : rien n'a ete ecrit";
  case stopped: return "l'enregistrement a ete abandonne : rien n'a ete ecrit";
  case unsafe_lock:
    return "le verrou a cote du fichier laisse d'autres utilisateurs que ceux qui peuvent "
           "ecrire le fichier l'ouvrir : rien n'a ete ecrit";
  case rights_kept_changing:
    return "les droits du fichier ont change sans cesse pendant l'enregistrement : rien n'a ete "
           "ecrit";
  case EBUSY:
    return "le fichier est tenu par un autre enregistrement ou un autre programme depuis plus de "
           "5 secondes : rien n'a ete ecrit";
  case new_file_aside:
    return "Windows a retire l'ancien fichier sans mettre le nouveau a sa place : les nouveaux "
           "reglages sont a cote, dans le fichier de meme nom suivi d'un point et de huit chiffres";
  default: return system_reason(error);
  }
}

SaveOutcome save_outcome_of_error(int error)
{
  if (error == 0)
    return {};
  SaveOutcome outcome;
  if (error == EACCES || error == EPERM)
    outcome.kind = SaveOutcome::Kind::needs_administrator;
  else if (file_replacement::may_have_changed(error))
    outcome.kind = SaveOutcome::Kind::may_have_changed;
  else if (error == file_replacement::declined)
    outcome.kind = SaveOutcome::Kind::changed_since_read;
  else if (error == file_replacement::stopped)
    outcome.kind = SaveOutcome::Kind::dismissed;
  else
    outcome.kind = SaveOutcome::Kind::failed;
  outcome.reason = reason_of_error(error);
  outcome.cause = cause_of_error(error);
  return outcome;
}

SaveOutcome SaveOutcome::of_cause(Cause cause)
{
  for (const Named& named : causes)
    if (named.cause == cause)
      return save_outcome_of_error(named.error);
  if (cause == Cause::none)
    return {};
  return {Kind::failed, "", cause, {}};
}
