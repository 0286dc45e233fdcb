/*
 * Sets the model's language to the one saved in the defaults.
 */
#include "app/model/AppModel.h"

namespace vorlith {

void AppModel::syncLanguage() { language.set(AppLanguage::saved(defaults_)); }

}  // namespace vorlith
