// "Query": owns the scene query manager while it runs.
#include "collision/query/querymanager.h"
#include "runtime/runtimemodules.h"

namespace motion {

namespace {

class QueryModule final : public MotionModule {
 public:
  QueryModule() : MotionModule("Query") {}
  void Start() override {
    QueryManager* manager = new QueryManager();
    SetQueryManager(manager);
    if (manager != nullptr) manager->OnCreate();
  }
  void Stop() override {
    delete GetQueryManager();
    SetQueryManager(nullptr);
  }
};

}  // namespace

MotionModule* CreateQueryModule() { return new QueryModule(); }

}  // namespace motion
