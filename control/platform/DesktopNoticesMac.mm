// SPDX-License-Identifier: MIT
// Notices on macOS: the user notification centre. One request identifier, so a new notice
// replaces the one before; activating it brings the window to the front. Permission is asked
// for once, on the first notice; without it notices go nowhere and nothing fails.
#include "Notices.h"

#import <UserNotifications/UserNotifications.h>

namespace {

NSString *const requestIdentifier = @"io.corvella.Corvella.notice";

} // namespace

// The centre calls its delegate on a queue of its own: the sink is only touched on the main
// thread, where it lives and dies.
@interface CorvellaNoticeDelegate : NSObject <UNUserNotificationCenterDelegate> {
@public
    NoticeSink *sink; // main thread only; cleared by the sink before it goes
}
@end

@implementation CorvellaNoticeDelegate
- (void)userNotificationCenter:(UNUserNotificationCenter *)center
    didReceiveNotificationResponse:(UNNotificationResponse *)response
             withCompletionHandler:(void (^)(void))completionHandler
{
    (void)center;
    (void)response;
    dispatch_async(dispatch_get_main_queue(), ^{
        if (self->sink)
            emit self->sink->activated();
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
    }

    void post(const QString &body) override
    {
        UNUserNotificationCenter *center = UNUserNotificationCenter.currentNotificationCenter;
        NSString *text = body.toNSString();
        [center
            requestAuthorizationWithOptions:UNAuthorizationOptionAlert
                          completionHandler:^(BOOL granted, NSError *error) {
                              (void)error;
                              if (!granted)
                                  return;
                              UNMutableNotificationContent *content =
                                  [[UNMutableNotificationContent alloc] init];
                              content.title = @"Corvella";
                              content.body = text;
                              [center
                                  addNotificationRequest:[UNNotificationRequest
                                                             requestWithIdentifier:requestIdentifier
                                                                           content:content
                                                                           trigger:nil]
                                   withCompletionHandler:nil];
                          }];
    }

    void withdraw() override
    {
        UNUserNotificationCenter *center = UNUserNotificationCenter.currentNotificationCenter;
        [center removeDeliveredNotificationsWithIdentifiers:@[ requestIdentifier ]];
    }

private:
    CorvellaNoticeDelegate *m_delegate;
};

} // namespace

NoticeSink *NoticeSink::createDesktopSink(QObject *parent)
{
    return new UserNotificationSink(parent);
}
