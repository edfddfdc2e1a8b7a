#pragma once
// The echo-cancelling speech enhancer's two model sizes and its two processing chunks.

namespace vocastrand::aux {

enum class LocalVqeVariant { v13, v12 };

enum class LocalVqeChunk { realtime16ms, batch256ms };

}  // namespace vocastrand::aux
