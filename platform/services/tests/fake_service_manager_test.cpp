/*
 * Drives the in-memory manager from both of its sides. The test's thread acts as the controlling
 * program, while a std::async task sits in StartServiceCtrlDispatcher and hosts a small service
 * made of lambdas. The hosting tests wait for the first report before they send a control, and end
 * with a stop, because the dispatcher returns, and its future becomes ready, only after
 * SERVICE_STOPPED is reported. The lambdas capture the test's locals by reference, so the
 * dispatcher's result is taken while those locals still exist. The last test hosts nothing and
 * follows a registry key through installation and deletion.
 */
#include "platform/services/testing/fake_service_manager.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "platform/base/testing/temporary_root.h"
#include "platform/base/win32_error.h"
#include "platform/registry/registry.h"

namespace zeltrano {
namespace {

TEST(FakeServiceManagerTest, HostsAServiceLikeTheManager) {
  FakeServiceManager scm;
  scm.AddService("Zeltrano", kServiceStartPending);
  ServiceStatusHandle handle = 0;
  ServiceStatus status;
  std::vector<bool> onDispatcher;
  // Each call notes whether it runs on the dispatcher's thread. The vector has no lock: it is read
  // only after dispatcher.get(), when no handler can run any more.
  auto handler = [&](uint32_t control) {
    onDispatcher.push_back(std::this_thread::get_id() == scm.DispatcherThread());
    status.currentState = control == kServiceControlStop    ? kServiceStopped
                          : control == kServiceControlPause ? kServicePaused
                                                            : kServiceRunning;
    scm.SetServiceStatus(handle, &status);
  };
  // ServiceMain returns right after its first report, and the service lives on: the dispatcher
  // keeps handing out controls until a stop is reported. The entry with the null name ends the
  // table.
  ServiceTableEntry table[] = {{"Zeltrano",
                                [&](uint32_t, char**) {
                                  handle = scm.RegisterServiceCtrlHandler("Zeltrano", handler);
                                  status.serviceType = kServiceWin32OwnProcess;
                                  status.controlsAccepted = 3;
                                  status.currentState = kServiceRunning;
                                  scm.SetServiceStatus(handle, &status);
                                }},
                               {nullptr, {}}};
  auto dispatcher = std::async(std::launch::async, [&] {
    return scm.StartServiceCtrlDispatcher(table);
  });
  // Without this wait a control could arrive before ServiceMain has registered the handler and
  // reported itself running.
  ASSERT_TRUE(scm.WaitForReports(1, std::chrono::seconds(10)));

  EXPECT_EQ(scm.SendControl(kServiceControlPause).currentState, kServicePaused);
  ScHandle manager = scm.OpenSCManager(nullptr, nullptr, kScManagerAllAccess);
  // Opened in lower case although installed as "Zeltrano": services are looked up by their folded
  // name.
  ScHandle service = scm.OpenService(manager, "zeltrano", kServiceAllAccess);
  ASSERT_NE(service, nullptr);
  ASSERT_TRUE(scm.QueryServiceStatus(service, &status));
  EXPECT_EQ(status.currentState, kServicePaused);
  ASSERT_TRUE(scm.ControlService(service, kServiceControlStop, &status));
  EXPECT_EQ(status.currentState, kServiceStopped);
  EXPECT_TRUE(dispatcher.get());
  EXPECT_EQ(onDispatcher, (std::vector<bool>{true, true}));
  // The hosted service has stopped and its dispatcher has returned, so this control reaches no
  // handler and fails on the stopped state.
  EXPECT_FALSE(scm.ControlService(service, kServiceControlStop, &status));
  EXPECT_EQ(GetLastError(), kErrorServiceNotActive);
  scm.CloseServiceHandle(service);
  scm.CloseServiceHandle(manager);
  EXPECT_EQ(scm.OpenHandles(), 0u);
  // Running from ServiceMain, paused and stopped from the handler make three; the refused second
  // stop adds none.
  EXPECT_EQ(scm.Reports().size(), 3u);
}

TEST(FakeServiceManagerTest, AControlFailsWithTheCodeItsHandlerReturns) {
  FakeServiceManager scm;
  scm.AddService("Zeltrano", kServiceStartPending);
  ServiceStatusHandle handle = 0;
  ServiceStatus status{kServiceWin32OwnProcess, kServiceRunning, kServiceAcceptStop, 0, 0, 0, 0};
  ServiceTableEntry table[] = {{"Zeltrano",
                                [&](uint32_t, char**) {
                                  handle = scm.RegisterServiceCtrlHandlerEx("Zeltrano", [&](uint32_t control) {
                                    if (control == kServiceControlStop) {
                                      status.currentState = kServiceStopped;
                                      scm.SetServiceStatus(handle, &status);
                                    }
                                    // Control 128 fails without any new report, so the status that
                                    // goes with the error is still the running one from
                                    // ServiceMain.
                                    return control == 128 ? kErrorDiskFull : kErrorSuccess;
                                  });
                                  scm.SetServiceStatus(handle, &status);
                                }},
                               {nullptr, {}}};
  auto dispatcher = std::async(std::launch::async, [&] { return scm.StartServiceCtrlDispatcher(table); });
  ASSERT_TRUE(scm.WaitForReports(1, std::chrono::seconds(10)));
  uint32_t error = kErrorSuccess;
  EXPECT_EQ(scm.SendControl(128, &error).currentState, kServiceRunning);
  EXPECT_EQ(error, kErrorDiskFull);
  ScHandle manager = scm.OpenSCManager(nullptr, nullptr, kScManagerAllAccess);
  ScHandle service = scm.OpenService(manager, "Zeltrano", kServiceAllAccess);
  ServiceStatus answer;
  // The same failure seen through a handle: the call returns false with the handler's code as last
  // error, yet still fills the status.
  EXPECT_FALSE(scm.ControlService(service, 128, &answer));
  EXPECT_EQ(GetLastError(), kErrorDiskFull);
  EXPECT_EQ(answer.currentState, kServiceRunning);
  // Control 129 differs only in the handler's result, so its success shows that the earlier error
  // does not stick.
  EXPECT_TRUE(scm.ControlService(service, 129, &answer));
  EXPECT_TRUE(scm.ControlService(service, kServiceControlStop, &answer));
  EXPECT_TRUE(dispatcher.get());
  scm.CloseServiceHandle(service);
  scm.CloseServiceHandle(manager);
}

TEST(FakeServiceManagerTest, InstallsIntoTheRegistry) {
  TemporaryRoot root;
  FakeServiceManager scm(&Registry::Default());
  ScHandle manager = scm.OpenSCManager(nullptr, nullptr, kScManagerAllAccess);
  ScHandle service = scm.CreateService(manager, "Zeltrano", "Zeltrano", kServiceAllAccess, 0x110,
                                       2, 1, "\"/bin/z\"", nullptr, nullptr, nullptr, nullptr,
                                       nullptr);
  ASSERT_NE(service, nullptr);
  HKey key = HKey::kNone;
  EXPECT_EQ(Registry::Default().OpenKey(kHKeyLocalMachine,
                                        "SYSTEM\\CurrentControlSet\\Services\\Zeltrano", &key),
            kErrorSuccess);
  Registry::Default().CloseKey(key);
  EXPECT_EQ(scm.RecordOf("Zeltrano").binaryPathName, "\"/bin/z\"");
  // The service was never started, so it goes at once instead of being marked for deletion until
  // its stop, even though both handles are still open.
  ASSERT_TRUE(scm.DeleteService(service));
  EXPECT_EQ(Registry::Default().OpenKey(kHKeyLocalMachine,
                                        "SYSTEM\\CurrentControlSet\\Services\\Zeltrano", &key),
            kErrorFileNotFound);
  EXPECT_FALSE(scm.HasService("Zeltrano"));
}

}  // namespace
}  // namespace zeltrano
