// SPDX-License-Identifier: MIT
// A stand-in for the theme patch, for the demo: it honours install, uninstall and doctor the way
// the real patch does, inside the demo's throwaway home, and touches nothing else.
import { existsSync, mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { homedir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const label = 'com.antigravity.theme';
const home = homedir();
const plist = join(home, 'Library', 'LaunchAgents', `${label}.plist`);
// The stand-in service manager counts the agent as loaded while this marker exists.
const loaded = join(home, '.demo-launchd', `${label}.loaded`);
const here = dirname(fileURLToPath(import.meta.url));

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function editorRunning() {
    for (const pid of readdirSync('/proc')) {
        if (!/^\d+$/.test(pid)) continue;
        try {
            if (readFileSync(`/proc/${pid}/comm`, 'utf8').trim() === 'Antigravity') return true;
        } catch {
            // gone in the meantime
        }
    }
    return false;
}

const verb = process.argv[2];
switch (verb) {
case 'install': {
    console.log('[patch] writing the agent and starting it...');
    await sleep(1500);
    mkdirSync(dirname(plist), { recursive: true });
    writeFileSync(plist, `<?xml version="1.0" encoding="UTF-8"?>\n<plist version="1.0"><dict><key>Label</key><string>${label}</string></dict></plist>\n`);
    mkdirSync(dirname(loaded), { recursive: true });
    writeFileSync(loaded, '');
    console.log('[patch] installed');
    break;
}
case 'uninstall': {
    console.log('[patch] stopping the agent...');
    await sleep(1000);
    rmSync(plist, { force: true });
    rmSync(loaded, { force: true });
    console.log('[patch] removed');
    break;
}
case 'doctor': {
    const entries = JSON.parse(readFileSync(join(here, 'core', 'dictionary.json'), 'utf8'));
    const running = editorRunning();
    console.log(`[doctor] editor ${running ? 'found' : 'not found'}`);
    const report = {
        version: JSON.parse(readFileSync(join(here, 'core', 'manifest.json'), 'utf8')).version,
        agentLoaded: existsSync(loaded),
        liveWindow: running
            ? { reachable: true, state: { dictCount: Object.keys(entries).length, hasStyle: true } }
            : { reachable: false },
    };
    console.log(JSON.stringify(report, null, 2));
    break;
}
default:
    console.error(`usage: install.mjs install|uninstall|doctor (got ${verb ?? 'nothing'})`);
    process.exit(64);
}
