// SPDX-License-Identifier: MIT
// The running applications of a Mac, as the workspace lists them.
#include "RunningApplications.h"

#import <AppKit/AppKit.h>

bool findRunningApplication(const RunningApplicationMatcher &matches)
{
    @autoreleasepool {
        NSArray<NSRunningApplication *> *running =
            [[NSWorkspace sharedWorkspace] runningApplications];
        for (NSRunningApplication *application in running) {
            // Either may be nil: an empty text stands for it.
            NSString *localizedName = application.localizedName;
            const QString name = localizedName ? QString::fromNSString(localizedName) : QString();
            const IdentifierLookup identifier = [application] {
                NSString *bundleIdentifier = application.bundleIdentifier;
                return bundleIdentifier ? QString::fromNSString(bundleIdentifier) : QString();
            };
            if (matches(name, identifier))
                return true;
        }
    }
    return false;
}
