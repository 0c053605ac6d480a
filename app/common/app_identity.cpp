#include "app/common/app_identity.h"

static_assert(sizeof(OVRA_APP_VERSION) > 1, "the build sets the release version");
