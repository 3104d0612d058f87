/*
 * Copies the revision first, so it changes even if ExtraSettings fails.
 */
#include "plugin/records/task_settings.h"

tERROR cTaskSettings::CopyLevel(const cTaskSettings& source) {
  Revision = source.Revision;
  return ExtraSettings.CopyFrom(source.ExtraSettings.get());
}
