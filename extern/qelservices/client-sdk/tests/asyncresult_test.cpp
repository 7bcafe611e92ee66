// Asynchronous results: the new state, completion by error code, cancel
// before and after completion, call registration and ids, children with
// their delay and retry counts, shared copies and the text form.
#include <gtest/gtest.h>

#include <string>

#include "qelservices/core/tasks/asyncresult.h"
#include "qelservices/core/tasks/job.h"
#include "tests/taskstestsupport.h"

namespace qelservices {
namespace {

using AsyncResultTest = testing::TasksTest;
using testing::CancelCountingJob;

// Sets the process-wide call counter for the test and puts it back.
class CallIdCounterScope {
 public:
  // Checks the handle of one asynchronous call on its way from Available through CallInProgress to
  // one of three final states. No scheduler is attached, so a started job is only registered and
  // the test makes each transition itself. Reference counts show who still holds a result's state
  // or a job. Misuse is recorded as a failed check and the test goes on, so both the report and
  // the state left behind can be examined. Call ids come from a process-wide counter, which tests
  // that expect exact ids pin through this scope object.
  explicit CallIdCounterScope(uint32_t value) : m_previous(AsyncResultBase::exchangeCallIdCounter(value)) {}
  // Restoring in the destructor also covers a test that leaves early through a failed ASSERT.
  ~CallIdCounterScope() { AsyncResultBase::exchangeCallIdCounter(m_previous); }

 private:
  uint32_t m_previous;
};

// The error code starts at -1 because 0 is the code of success; a zeroed error would make an
// untouched result look finished well.
TEST_F(AsyncResultTest, ANewResultIsAvailableWithAnUnknownError) {
  AsyncResultBase result("login");
  EXPECT_EQ(result.getState(), AsyncResultBase::Available);
  EXPECT_STREQ(result.getStateName(), "Available");
  EXPECT_EQ(result.getCallId(), AsyncResultBase::INVALID_CALLID);
  const ErrorDetails error = result.getError();
  EXPECT_EQ(error.m_code, -1);
  EXPECT_EQ(std::string(error.m_message.view()), "N/A");
  EXPECT_TRUE(error.m_context.isEmpty());
  EXPECT_EQ(error.m_line, -1);
  // -1 must not read as success.
  EXPECT_FALSE(result.hasSucceeded());
  EXPECT_FALSE(result.isRunning());
  EXPECT_FALSE(result.isComplete());
}

// The final state follows from the error code alone: 0 is success, 0xFFFE is cancelled and another
// code, such as 8 here, is failure.
TEST_F(AsyncResultTest, CompletionCodesGiveSuccessCancelledOrFailureAndClearTheCall) {
  const struct {
    int32_t code;
    AsyncResultBase::State state;
    const char* name;
  } cases[] = {{0, AsyncResultBase::CallSuccess, "CallSuccess"},
               {0xFFFE, AsyncResultBase::CallCancelled, "CallCancelled"},
               {8, AsyncResultBase::CallFailure, "CallFailure"}};
  for (const auto& c : cases) {
    AsyncResultBase result("call");
    SmartPointer<CancelCountingJob> job(new CancelCountingJob("job"));
    result.startTask(job);  // no scheduler attached: registered, not queued
    ASSERT_EQ(result.getState(), AsyncResultBase::CallInProgress);
    ASSERT_NE(result.getCallId(), 0u);
    // A count other than 0 is stored so that the later check for 0 proves completion cleared it.
    result.setRetryCount(2);
    // One reference belongs to the test's pointer and one to the result.
    EXPECT_EQ(job->getRefCount(), 2);

    result.setToComplete(ErrorDetails(c.code, "outcome", "source.cpp", 12));
    EXPECT_EQ(result.getState(), c.state) << c.code;
    EXPECT_STREQ(result.getStateName(), c.name);
    EXPECT_EQ(result.hasSucceeded(), c.code == 0);
    EXPECT_EQ(result.getCallId(), 0u);
    EXPECT_EQ(result.getRetryCount(), 0u);
    EXPECT_EQ(result.getJob(), nullptr);
    EXPECT_EQ(job->getRefCount(), 1) << "the result let go of its job";
    EXPECT_EQ(result.getError().m_code, c.code);
    // Completing with the cancelled code sets the state only. The job's cancel is not called,
    // unlike with cancel() on the result.
    EXPECT_EQ(job->m_cancels.load(), 0);
  }
  EXPECT_TRUE(m_record.failures().empty());
  // One line for each of the three cases; the result used below has another name and would not be
  // counted.
  EXPECT_EQ(m_record.countLines("Set to completed: Async Result: 'call'"), 3u);

  // A final result never changes again: a second completion fails its check.
  AsyncResultBase done("done");
  // A result may go from Available straight to a final state without a job or a call id. That is
  // logged but is no failed check.
  done.setToComplete(ErrorDetails(0, "ok"));
  EXPECT_EQ(m_record.countLines("Transition from available to final state"), 1u);
  done.setToComplete(ErrorDetails(8, "late"));
  EXPECT_TRUE(m_record.hasFailure("setToComplete: Call is already in final state: CallSuccess"));
}

// With no job to stop, cancel still has to bring the result to a final state, or a waiting caller
// would never see it end. The error then carries only a code and a message, with no source place.
TEST_F(AsyncResultTest, CancellingAnAvailableResultWithoutJobCompletesItAsCancelled) {
  AsyncResultBase result("available");
  result.cancel();
  EXPECT_EQ(result.getState(), AsyncResultBase::CallCancelled);
  const ErrorDetails error = result.getError();
  EXPECT_EQ(error.m_code, 0xFFFE);
  EXPECT_EQ(std::string(error.m_message.view()), "AsyncResult is canceled");
  EXPECT_TRUE(error.m_context.isEmpty());
  EXPECT_EQ(error.m_line, -1);
  EXPECT_EQ(m_record.countLines("[QelServices - Debug| Async]: Canceling Async Result: 'available' (Available)"), 1u);
  EXPECT_EQ(m_record.countLines("[QelServices - Debug| Async]: No corresponding job for this async call."), 1u);
  EXPECT_TRUE(m_record.failures().empty());
}

TEST_F(AsyncResultTest, CancelStopsTheJobAndALaterCompletionIsIgnored) {
  AsyncResultBase result("running");
  SmartPointer<CancelCountingJob> job(new CancelCountingJob("worker"));
  result.startTask(job);
  // Cancel reaches the job once, then drops the call id and the result's reference to the job.
  result.cancel();
  EXPECT_EQ(result.getState(), AsyncResultBase::CallCancelled);
  EXPECT_EQ(job->m_cancels.load(), 1);
  EXPECT_EQ(result.getCallId(), 0u);
  EXPECT_EQ(result.getJob(), nullptr);

  // The job finishes its step and reports success: too late.
  result.setToComplete(ErrorDetails(0, "done"));
  // A completion after a cancel is expected, since a job may be finishing its step at that moment.
  // It is therefore logged and ignored, while a second completion after success is a failed check.
  EXPECT_EQ(result.getState(), AsyncResultBase::CallCancelled);
  EXPECT_EQ(result.getError().m_code, 0xFFFE);
  EXPECT_EQ(m_record.countLines("In AsyncResultBase::setToComplete but call is already canceled: "), 1u);

  // Cancelling a final result changes nothing and does not reach the job.
  AsyncResultBase succeeded("succeeded");
  succeeded.setToComplete(ErrorDetails(0, "ok"));
  succeeded.cancel();
  EXPECT_EQ(succeeded.getState(), AsyncResultBase::CallSuccess);
  EXPECT_EQ(succeeded.getError().m_code, 0);
  EXPECT_EQ(m_record.countLines("Call is in final state Async Result: 'succeeded' (CallSuccess)"), 1u);
  EXPECT_TRUE(m_record.failures().empty());
}

TEST_F(AsyncResultTest, RegisteredCallsCountOneTwoAndRegisteringTwiceIsReported) {
  // The counter is raised before it is used as an id: from 0 the first call gets 1 and the second
  // 2. This keeps 0 free to mean no call.
  CallIdCounterScope counter(0);
  AsyncResultBase first("first");
  AsyncResultBase second("second");
  first.registerCallContext();
  second.registerCallContext();
  EXPECT_EQ(first.getCallId(), 1u);
  EXPECT_EQ(second.getCallId(), 2u);
  EXPECT_EQ(first.getState(), AsyncResultBase::CallInProgress);

  // Two checks fail in this one call: the result already has an id, and its state is no longer
  // Available.
  first.registerCallContext();
  EXPECT_TRUE(m_record.hasFailure("Can not register same callcontext more than once"));
  EXPECT_TRUE(m_record.hasFailure("State is not available"));

  // A call registered before its job starts keeps its id.
  SmartPointer<CancelCountingJob> job(new CancelCountingJob("job"));
  // startTask registers a call only when that has not been done yet; here it attaches the job and
  // leaves the id at 2.
  second.startTask(job);
  EXPECT_EQ(second.getCallId(), 2u);
  EXPECT_EQ(m_record.countLines("Call is already initialized.Async Result: 'second'"), 1u);
  // One job per result.
  SmartPointer<CancelCountingJob> other(new CancelCountingJob("other"));
  second.startTask(other);
  EXPECT_TRUE(m_record.hasFailure("Cannot call startTask more than once on an async result."));
  EXPECT_EQ(second.getJob().get(), job.get());
  // Only the test's own pointer is left, so the refused job was not kept by the result.
  EXPECT_EQ(other->getRefCount(), 1);
  // Both calls are still in progress, so they are brought to a final state before their handles
  // go.
  second.cancel();
  first.cancel();
}

// The parent's answers are worked out from the whole tree when asked. Nothing is copied upwards:
// the parent's own state stays CallInProgress while a grandchild is delayed.
TEST_F(AsyncResultTest, DelayAndRetryCountsLookThroughTheChildren) {
  AsyncResultBase parent("parent");
  AsyncResultBase child("child");
  AsyncResultBase grandchild("grandchild");
  parent.registerCallContext();
  child.registerCallContext();
  grandchild.registerCallContext();
  parent.addChild(child);
  child.addChild(grandchild);
  EXPECT_FALSE(parent.isDelayed());

  grandchild.setDelayed(true);
  EXPECT_EQ(grandchild.getState(), AsyncResultBase::CallIsDelayed);
  EXPECT_TRUE(grandchild.isRunning());
  EXPECT_TRUE(parent.isDelayed());
  EXPECT_EQ(parent.getState(), AsyncResultBase::CallInProgress);
  grandchild.setDelayed(false);
  EXPECT_FALSE(parent.isDelayed());

  parent.setRetryCount(1);
  grandchild.setRetryCount(3);
  child.setRetryCount(2);
  // The answer is the largest count in the tree: of 1, 2 and 3 it is 3.
  EXPECT_EQ(parent.getRetryCount(), 3u);
  EXPECT_TRUE(m_record.failures().empty());

  // Counts only grow: a lower one is reported and stored all the same.
  grandchild.setRetryCount(1);
  EXPECT_TRUE(m_record.hasFailure("Invalid retry count value : 1"));
  // The grandchild went from 3 to 1 in spite of the report, so the largest of 1, 2 and 1 is now 2.
  EXPECT_EQ(parent.getRetryCount(), 2u);

  // Removing takes out every handle on the child's state.
  parent.addChild(AsyncResultBase(child));
  // Adding a second handle on the same state makes a second entry; duplicates are not merged.
  EXPECT_EQ(parent.getChildrenCount(), 2u);
  parent.removeChild(child);
  EXPECT_EQ(parent.getChildrenCount(), 0u);
  // Both entries and the temporary handle are gone, which leaves the test's own handle.
  EXPECT_EQ(child.getRefCount(), 1);

  // A final result is not delayed and cannot be made so.
  grandchild.setToComplete(ErrorDetails(0, "ok"));
  grandchild.setDelayed(true);
  EXPECT_EQ(grandchild.getState(), AsyncResultBase::CallSuccess);
  parent.cancel();
  child.cancel();
}

// Copying a handle copies neither state nor value: what is written or completed through one handle
// is seen through the others.
TEST_F(AsyncResultTest, CopiesShareStateAndValueAndAssignmentReleasesTheOldState) {
  AsyncResult<int32_t> result("valued");
  AsyncResult<int32_t> copy(result);
  EXPECT_TRUE(copy.sharesStateWith(result));
  EXPECT_EQ(result.getRefCount(), 2);
  *copy.getValue() = 42;
  copy.setToComplete(ErrorDetails(0, "ok"));
  EXPECT_EQ(*result.getValue(), 42);
  EXPECT_TRUE(result.hasSucceeded());

  // Assigning a handle that already shares changes no count.
  copy = result;
  EXPECT_EQ(result.getRefCount(), 2);

  // A handle holding the last reference of another state gives it up.
  AsyncResult<int32_t> other("other");
  // The watcher keeps the old state alive, so its count can still be read after the assignment
  // below lets go of it.
  AsyncResultBase watcher(other);
  EXPECT_EQ(other.getRefCount(), 2);
  other = result;
  EXPECT_EQ(watcher.getRefCount(), 1);
  // The three holders are result, copy and other.
  EXPECT_EQ(result.getRefCount(), 3);
  EXPECT_EQ(*other.getValue(), 42);
}

TEST_F(AsyncResultTest, TextFormNamesDescriptionStateErrorCountsAndJob) {
  // Starting from 6 makes the next call id 7, which the expected text below contains.
  CallIdCounterScope counter(6);
  AsyncResultBase result("getProfile");
  // The code -1 is printed as unsigned hexadecimal, hence 0xffffffff. The file name and line are
  // left out while the error has no context, and the job while there is none.
  EXPECT_EQ(std::string(result.toString().view()),
            "Async Result: 'getProfile' (Available), ErrorCode(Error Details: N/A [0xffffffff]), RefCount(1) CallId(0) ");
  SmartPointer<CancelCountingJob> job(new CancelCountingJob("JobGetProfile"));
  result.startTask(job);
  EXPECT_EQ(std::string(result.toString().view()),
            "Async Result: 'getProfile' (CallInProgress), ErrorCode(Error Details: N/A [0xffffffff]), RefCount(1) "
            "CallId(7) Job(JobGetProfile)");
  result.setToComplete(ErrorDetails(0x102, "Session to QelServices is not created", "helpers.h", 160));
  // The error now has a context, so file and line appear. The call id is 0 again and the job is
  // gone, as after any completion.
  EXPECT_EQ(std::string(result.toString().view()),
            "Async Result: 'getProfile' (CallFailure), ErrorCode(Error Details Filename: helpers.h (Line #160), "
            "Error Details: Session to QelServices is not created [0x102]), RefCount(1) CallId(0) ");

  // A number outside the states gives a fixed name as well as a failed check, so the text can
  // still be printed.
  EXPECT_STREQ(AsyncResultBase::getStateName(9), "InvalidState");
  EXPECT_TRUE(m_record.hasFailure("Invalid AsyncResultBase state"));
}

}  // namespace
}  // namespace qelservices
