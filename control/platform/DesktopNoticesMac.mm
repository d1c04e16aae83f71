// SPDX-License-Identifier: MIT
// Notices on macOS: the user notification centre, one request identifier (a new notice replaces
// the one before), permission asked at the first notice. The centre serves bundles only: without
// a bundle identifier (tests, the demo) +[UNUserNotificationCenter currentNotificationCenter]
// ends the process, so there notices are off and the centre is never touched.
#include "DesktopNotices.h"

#import <Foundation/Foundation.h>
#import <UserNotifications/UserNotifications.h>

namespace {

NSString *const requestIdentifier = @"io.corvella.Corvella.notice";

class UserNotificationSink;

} // namespace

// The centre calls its delegate, and the completion handlers of its calls, on queues of its own:
// the sink is only touched on the main thread, where it lives and dies. The delegate outlives it
// in the blocks still on their way, which find its sink cleared.
@interface CorvellaNoticeDelegate : NSObject <UNUserNotificationCenterDelegate> {
@public
    UserNotificationSink *sink; // main thread only; cleared by the sink before it goes
}
- (void)postArrived;
@end

namespace {

class UserNotificationSink : public NoticeSink
{
public:
    explicit UserNotificationSink(QObject *parent)
        : NoticeSink(parent)
        , m_delegate([[CorvellaNoticeDelegate alloc] init])
    {
        m_delegate->sink = this;
        UNUserNotificationCenter.currentNotificationCenter.delegate = m_delegate;
    }

    ~UserNotificationSink() override
    {
        m_delegate->sink = nullptr;
        if (UNUserNotificationCenter.currentNotificationCenter.delegate == m_delegate)
            UNUserNotificationCenter.currentNotificationCenter.delegate = nil;
#if !__has_feature(objc_arc)
        [m_delegate release];
#endif
    }

    void post(const QString &body) override
    {
        // A withdraw asked for before this post no longer applies; one asked for from now on
        // waits for it (postArrived).
        ++m_postsInFlight;
        m_withdrawWhenPosted = false;
        UNUserNotificationCenter *center = UNUserNotificationCenter.currentNotificationCenter;
        CorvellaNoticeDelegate *delegate = m_delegate;
        NSString *text = body.toNSString();
        [center
            requestAuthorizationWithOptions:UNAuthorizationOptionAlert
                          completionHandler:^(BOOL granted, NSError *error) {
                              (void)error;
                              if (!granted) {
                                  [delegate postArrived];
                                  return;
                              }
                              UNMutableNotificationContent *content =
                                  [[UNMutableNotificationContent alloc] init];
                              content.title = @"Corvella";
                              content.body = text;
                              [center
                                  addNotificationRequest:[UNNotificationRequest
                                                             requestWithIdentifier:requestIdentifier
                                                                           content:content
                                                                           trigger:nil]
                                   withCompletionHandler:^(NSError *addError) {
                                       (void)addError;
                                       [delegate postArrived];
                                   }];
#if !__has_feature(objc_arc)
                              [content release];
#endif
                          }];
    }

    void withdraw() override
    {
        // The centre may not have the notice yet: taking it down now would leave it up once it
        // arrives.
        if (m_postsInFlight > 0) {
            m_withdrawWhenPosted = true;
            return;
        }
        m_withdrawWhenPosted = false;
        UNUserNotificationCenter *center = UNUserNotificationCenter.currentNotificationCenter;
        [center removePendingNotificationRequestsWithIdentifiers:@[ requestIdentifier ]];
        [center removeDeliveredNotificationsWithIdentifiers:@[ requestIdentifier ]];
    }

    // On the main thread: the centre has taken a post in, or permission was refused.
    void postArrived()
    {
        if (--m_postsInFlight == 0 && m_withdrawWhenPosted)
            withdraw();
    }

    void activatedByTheUser()
    {
        emit activated();
    }

private:
    CorvellaNoticeDelegate *m_delegate;
    int m_postsInFlight = 0;
    bool m_withdrawWhenPosted = false;
};

// Outside an application bundle: notices go nowhere.
class SilentNoticeSink : public NoticeSink
{
public:
    using NoticeSink::NoticeSink;

    void post(const QString &) override { }
    void withdraw() override { }
};

} // namespace

@implementation CorvellaNoticeDelegate
- (void)postArrived
{
    dispatch_async(dispatch_get_main_queue(), ^{
        if (self->sink)
            self->sink->postArrived();
    });
}

- (void)userNotificationCenter:(UNUserNotificationCenter *)center
    didReceiveNotificationResponse:(UNNotificationResponse *)response
             withCompletionHandler:(void (^)(void))completionHandler
{
    (void)center;
    (void)response;
    dispatch_async(dispatch_get_main_queue(), ^{
        if (self->sink)
            self->sink->activatedByTheUser();
    });
    completionHandler();
}

- (void)userNotificationCenter:(UNUserNotificationCenter *)center
       willPresentNotification:(UNNotification *)notification
         withCompletionHandler:(void (^)(UNNotificationPresentationOptions))completionHandler
{
    (void)center;
    (void)notification;
    completionHandler(UNNotificationPresentationOptionBanner);
}
@end

NoticeSink *NoticeSink::createDesktopSink(QObject *parent)
{
    if (NSBundle.mainBundle.bundleIdentifier == nil)
        return new SilentNoticeSink(parent);
    return new UserNotificationSink(parent);
}
