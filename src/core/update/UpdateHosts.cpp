#include "core/update/UpdateHosts.h"

// The build passes these as compile definitions; a build that does not configure
// self-update gets empty hosts, which refuse every address.
#ifndef VORLITH_UPDATE_HOST
#define VORLITH_UPDATE_HOST ""
#endif
#ifndef VORLITH_CODE_HOST
#define VORLITH_CODE_HOST ""
#endif
#ifndef VORLITH_CODE_ACCOUNT
#define VORLITH_CODE_ACCOUNT ""
#endif

namespace vorlith {

UpdateHosts UpdateHosts::standard() {
    return UpdateHosts{
        .updateHost = VORLITH_UPDATE_HOST, .codeHost = VORLITH_CODE_HOST, .codeAccount = VORLITH_CODE_ACCOUNT};
}

}  // namespace vorlith
