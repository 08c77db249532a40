#include "core/MemoryPool.h"

#include "core/Log.h"

#include <cstddef>
#include <cstdlib>
#include <mutex>

namespace LbCore {

static CLogger s_cLogger = CLogManager::getLogger("CMemoryPool");

CMemoryPool& CMemoryPool::getInstance()
{
    static CMemoryPool s_cPool;
    return s_cPool;
}

namespace {

// Every block starts with a header that tells a recycled block (of SMALL_BLOCK bytes) from a
// large one; it keeps the block's start aligned as malloc's is.
union UHeader {
    UHeader* pcNext; // on the free list
    std::size_t nSize;
    std::max_align_t aAlign;
};
const std::size_t SMALL_BLOCK = 256;
// Enough for the notifications in flight for many sensors at once; beyond it blocks go back to
// the heap. Under AddressSanitizer nothing is kept, so that a use after free stays visible.
const unsigned MAX_FREE_BLOCKS = 64;
#if defined(__SANITIZE_ADDRESS__)
const bool KEEP_FREED_BLOCKS = false;
#else
const bool KEEP_FREED_BLOCKS = true;
#endif

std::mutex s_cFreeLock;
UHeader* s_pcFree = nullptr;
unsigned s_nFree = 0;

} // namespace

CMemoryPool::~CMemoryPool()
{
    std::lock_guard<std::mutex> lock(s_cFreeLock);
    while (s_pcFree != nullptr) {
        UHeader* block = s_pcFree;
        s_pcFree = block->pcNext;
        std::free(block);
    }
    s_nFree = 0;
}

void* CMemoryPool::allocate(std::size_t size, int, int, int)
{
    const bool small = size <= SMALL_BLOCK;
    UHeader* block = nullptr;
    if (small) {
        std::lock_guard<std::mutex> lock(s_cFreeLock);
        if (s_pcFree != nullptr) {
            block = s_pcFree;
            s_pcFree = block->pcNext;
            --s_nFree;
        }
    }
    if (block == nullptr) {
        block = static_cast<UHeader*>(std::malloc(sizeof(UHeader) + (small ? SMALL_BLOCK : size)));
    }
    if (block == nullptr) {
        s_cLogger.error("LbCore::CMemoryPool::allocate")
            << "Could not allocate " << static_cast<unsigned long long>(size) << " bytes";
        return nullptr;
    }
    block->nSize = small ? SMALL_BLOCK : size;
    return block + 1;
}

void CMemoryPool::free(void* pointer)
{
    if (pointer == nullptr) {
        return;
    }
    UHeader* block = static_cast<UHeader*>(pointer) - 1;
    if (KEEP_FREED_BLOCKS && block->nSize == SMALL_BLOCK) {
        std::lock_guard<std::mutex> lock(s_cFreeLock);
        if (s_nFree < MAX_FREE_BLOCKS) {
            block->pcNext = s_pcFree;
            s_pcFree = block;
            ++s_nFree;
            return;
        }
    }
    std::free(block);
}

void* CMemoryPool::CMemoryPoolManaged::operator new(std::size_t size)
{
    void* pointer = CMemoryPool::getInstance().allocate(size, 0, 0, 0);
    if (pointer == nullptr) {
        throw std::bad_alloc();
    }
    return pointer;
}

void* CMemoryPool::CMemoryPoolManaged::operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    return CMemoryPool::getInstance().allocate(size, 0, 0, 0);
}

void CMemoryPool::CMemoryPoolManaged::operator delete(void* pointer) noexcept
{
    CMemoryPool::getInstance().free(pointer);
}

void CMemoryPool::CMemoryPoolManaged::operator delete(void* pointer, const std::nothrow_t&) noexcept
{
    CMemoryPool::getInstance().free(pointer);
}

} // namespace LbCore
