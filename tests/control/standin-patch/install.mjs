// SPDX-License-Identifier: MIT
// A stand-in for the theme patch, run by Node.js the way the control panel runs the real one.
// It keeps only the outward contract: "install" leaves the agent's property list in the home
// directory and marks the agent loaded, "uninstall" undoes both, "doctor" prints a log line and
// then its report. Each run is recorded, one JSON line, in the file named by STANDIN_RECORD. The
// agent's loaded state is the exit status that the fake launchctl reads from the file named by
// STANDIN_LAUNCHCTL_STATUS.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const verb = process.argv[2];
const home = process.env.HOME;
const plist = path.join(home, 'Library', 'LaunchAgents', 'com.antigravity.theme.plist');
const userConfig = path.join(home, '.gemini', 'antigravity', 'theme-patch', 'user', 'config.json');

function readConfig() {
    try {
        return JSON.parse(fs.readFileSync(userConfig, 'utf8'));
    } catch {
        return null;
    }
}

function markAgent(status) {
    if (process.env.STANDIN_LAUNCHCTL_STATUS)
        fs.writeFileSync(process.env.STANDIN_LAUNCHCTL_STATUS, String(status));
}

if (process.env.STANDIN_RECORD) {
    const run = {
        args: [...process.execArgv, process.argv[1], ...process.argv.slice(2)],
        script: fileURLToPath(import.meta.url),
        config: readConfig(),
    };
    fs.appendFileSync(process.env.STANDIN_RECORD, JSON.stringify(run) + '\n');
}

switch (verb) {
case 'install':
    fs.mkdirSync(path.dirname(plist), { recursive: true });
    fs.writeFileSync(plist, '<?xml version="1.0" encoding="UTF-8"?>\n<plist version="1.0"><dict>'
        + '<key>Label</key><string>com.antigravity.theme</string></dict></plist>\n');
    markAgent(0);
    console.log('theme patch installed');
    break;
case 'uninstall':
    fs.rmSync(plist, { force: true });
    markAgent(113);
    console.log('theme patch removed');
    break;
case 'doctor':
    console.log('doctor: looking for the live window');
    console.log(JSON.stringify({ liveWindow: { reachable: true, state: { dictCount: 250, hasStyle: true } } }));
    break;
default:
    console.error(`unknown verb: ${verb}`);
    process.exit(64);
}
