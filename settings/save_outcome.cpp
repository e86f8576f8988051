#include "save_outcome_private.h"

#include "file_replacement.h"

#include <cerrno>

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
  outcome.cause = error;
  return outcome;
}

SaveOutcome SaveOutcome::of_cause(int cause) { return save_outcome_of_error(cause); }
