#pragma once
#include "foundation/text/StringBuffer.h"

#include <vector>

namespace vantrel {

class DataProcessor;
class LogBase;
class ProgressMonitor;

// Moves bytes from the first stage's source through a chain of DataProcessors into the last
// stage's sink, in passes. The stages are lent: the creator links them (setSource, setSink),
// gives them their settings and destroys them after the run.
class DataPipeline {
public:
    DataPipeline();
    DataPipeline(const DataPipeline &) = delete;
    DataPipeline &operator=(const DataPipeline &) = delete;
    virtual ~DataPipeline();

    // Appends a stage (not owned) to the end of the chain.
    void addProcessor(DataProcessor *processor);
    // Starts every stage, pumps them in order pass by pass until the first stage's source has
    // ended and nothing is pending, then finishes them. False (logged) when a stage fails, the
    // monitor (may be null) reports an abort, a pass moves nothing, or there is no stage; the
    // stages are then left unfinished and their counts and CRCs mean nothing.
    bool run(ProgressMonitor *monitor, LogBase &log);

    // "DataPipeline_<n>", numbered in order of construction.
    const char *getName() const;

private:
    std::vector<DataProcessor *> m_processors;
    StringBuffer m_name;
};

} // namespace vantrel
