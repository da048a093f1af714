/*
 * Builds and destroys the QObject base shared by transfer queue implementations.
 */
#include "app/ports/TransferQueueManager.hpp"

namespace quorvex {

TransferQueueManager::TransferQueueManager(QObject* parent) : QObject(parent) {}

TransferQueueManager::~TransferQueueManager() = default;

}  // namespace quorvex
