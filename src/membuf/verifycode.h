#pragma once
// Tools > Verify Code Memory: reads back the blocks of the range in use
// without touching the image, says how the board compares with it, and
// opens the memory buffer window with every byte that differs marked.

#include <cstdint>
#include <vector>

namespace holvar {

struct AppContext;
struct ImageState;

// Addresses in first..last where board and image differ, ascending.
std::vector<int32_t> codeDifferences(const ImageState &image, const ImageState &board, int32_t first, int32_t last);

void mnuVerify_Click(AppContext &ctx);

} // namespace holvar
