// The running applications of a Mac, as the workspace lists them.
#include "RunningApplications.h"

#import <AppKit/AppKit.h>

QList<RunningApplication> listRunningApplications()
{
    QList<RunningApplication> applications;
    @autoreleasepool {
        NSArray<NSRunningApplication *> *running = [[NSWorkspace sharedWorkspace] runningApplications];
        for (NSRunningApplication *application in running) {
            RunningApplication entry;
            // Either may be nil: an empty text stands for it.
            if (NSString *name = application.localizedName)
                entry.name = QString::fromNSString(name);
            if (NSString *identifier = application.bundleIdentifier)
                entry.identifier = QString::fromNSString(identifier);
            applications.append(entry);
        }
    }
    return applications;
}
