/*
 * Builds the twelve ChannelObserver instances named by the header's extern template declarations
 * once here, so other units link to these instead of instantiating the template themselves.
 */
#include "channelobserver.h"

namespace mdf::detail {

template class ChannelObserver<uint8_t>;
template class ChannelObserver<uint16_t>;
template class ChannelObserver<uint32_t>;
template class ChannelObserver<uint64_t>;
template class ChannelObserver<int8_t>;
template class ChannelObserver<int16_t>;
template class ChannelObserver<int32_t>;
template class ChannelObserver<int64_t>;
template class ChannelObserver<float>;
template class ChannelObserver<double>;
template class ChannelObserver<std::string>;
template class ChannelObserver<std::vector<uint8_t>>;

}  // namespace mdf::detail
