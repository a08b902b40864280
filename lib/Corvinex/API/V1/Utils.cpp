#include "Corvinex/API/V1/Utils.h"

namespace Corvinex::API::V1::Utils {

void set_metadata_ok(ApiCallMetadata& metadata) {
    metadata.result = Velora::Value(METADATA_OK_RESULT);
    metadata.reason = Velora::Value(METADATA_OK_REASON);
}

void set_metadata_not_ok(ApiCallMetadata& metadata, std::string reason) {
    metadata.result = Velora::Value(0);
    metadata.reason = Velora::Value(std::move(reason));
}

}  // namespace Corvinex::API::V1::Utils
