// The one instantiation of Json that every other file links against (see json.h).
#include "base/json.h"

template class nlohmann::basic_json<nlohmann::ordered_map>;
