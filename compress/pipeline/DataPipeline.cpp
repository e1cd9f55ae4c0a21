/*
 * Drives a chain of stages in repeated passes on the calling thread. The stages hand bytes to each
 * other directly; the loop here sees just their pending counts, their activity and the state of
 * the first source, and decides from these whether to go on, finish or give up.
 */
#include "compress/pipeline/DataPipeline.h"

#include "compress/pipeline/DataProcessor.h"
#include "foundation/core/ProgressMonitor.h"
#include "foundation/log/LogBase.h"

#include <atomic>

namespace vantrel {

namespace {

// Atomic, so pipelines constructed on different threads still get different numbers.
std::atomic<int> g_pipelineCounter{1};

uint64_t totalActivity(const std::vector<DataProcessor *> &stages) {
    uint64_t sum = 0;
    for (const DataProcessor *p : stages)
        sum += p->getActivity();
    return sum;
}

} // namespace

DataPipeline::DataPipeline() {
    m_name.append("DataPipeline_");
    m_name.appendInt(g_pipelineCounter.fetch_add(1));
}

DataPipeline::~DataPipeline() = default;

void DataPipeline::addProcessor(DataProcessor *processor) {
    if (processor != nullptr)
        m_processors.push_back(processor);
}

const char *DataPipeline::getName() const {
    return m_name.getString();
}

bool DataPipeline::run(ProgressMonitor *monitor, LogBase &log) {
    LogContextExitor ctx(log, "DataPipeline");
    if (m_processors.empty()) {
        log.logError("The data pipeline has no stages.");
        return false;
    }
    for (DataProcessor *p : m_processors)
        p->start();
    for (;;) {
        const uint64_t before = totalActivity(m_processors);
        uint64_t pending = 0;
        bool exhausted = true;
        for (size_t i = 0; i < m_processors.size(); ++i) {
            DataProcessor *p = m_processors[i];
            if (p->pump(log) == DataProcessor::kPumpFailed) {
                log.logData("pipeline", m_name.getString());
                return false;
            }
            if (monitor != nullptr && monitor->wasAborted()) {
                log.logError("Aborted by application.");
                return false;
            }
            if (i == 0)
                exhausted = p->sourceExhausted();
            // Taken after the stage's own pump. With the stages added in the order they are
            // linked, later ones write only downstream, so a stage already counted gains no bytes
            // in this pass.
            pending += p->pendingBytes();
        }
        // Tested before the progress check, so a final pass that had nothing left to move ends the
        // run well.
        if (pending == 0 && exhausted)
            break;
        // Passes are deterministic: one that moved nothing would repeat for ever, which is what
        // a sink that takes no more bytes, or a source that never ends nor delivers, causes.
        if (totalActivity(m_processors) == before) {
            log.logError("The data pipeline makes no progress: a sink takes no more bytes.");
            log.logData("pipeline", m_name.getString());
            return false;
        }
    }
    for (DataProcessor *p : m_processors)
        p->finish();
    return true;
}

} // namespace vantrel
