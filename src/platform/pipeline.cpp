#include "platform/pipeline.h"

RecordQueue& PipelineQueues::AddQueue(std::size_t blockSize, int blocks,
                                      BlockPipe::Consumer consume, void* context) {
  queues_.push_back(std::make_unique<Queue>(blockSize, blocks, consume, context));
  return queues_.back()->Records;
}

void PipelineQueues::Fail(std::exception_ptr failure) {
  std::lock_guard<std::mutex> lock(failureLock_);
  if (!failure_) failure_ = std::move(failure);
}

std::exception_ptr PipelineQueues::TakeFailure() {
  std::lock_guard<std::mutex> lock(failureLock_);
  std::exception_ptr failure;
  failure.swap(failure_);
  return failure;
}

void PipelineQueues::Drain() {
  // Each queue is filled by the thread of the one before it, which is idle by then.
  for (const auto& queue : queues_) queue->Records.Sync();
}

void PipelineQueues::End() {
  for (const auto& queue : queues_) queue->Records.End();
  queues_.clear();
}
