// SPDX-License-Identifier: MIT
// Where the tests find what they need: the page built by web/build.sh
// ($KARVEN_WEB_SITE, default build-web/site), the native build with
// karven-gen and libkarven-rx ($KARVEN_BUILD, default build), and where they
// write ($KARVEN_WEB_OUT, default build-web/test).

import { existsSync, mkdirSync, readdirSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

export const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
export const site = resolve(process.env.KARVEN_WEB_SITE || join(root, 'build-web/site'));
export const build = resolve(process.env.KARVEN_BUILD || join(root, 'build'));
export const out = resolve(process.env.KARVEN_WEB_OUT || join(root, 'build-web/test'));
mkdirSync(out, { recursive: true });

export function need(path, how) {
    if (!existsSync(path)) throw new Error(`${path} is missing: ${how}`);
    return path;
}

export const karvenGen = () => need(join(build, 'tools/karven-gen'), 'build the project first (cmake --build build)');
export const karvenScan = () => need(join(build, 'tools/karven-scan'), 'build the project first (cmake --build build)');

// The folder of the native libkarven-rx.so in the build.
export function nativeLibDir() {
    const walk = (dir) => {
        for (const e of readdirSync(dir, { withFileTypes: true })) {
            if (!e.isDirectory() && e.name === 'libkarven-rx.so') return dir;
            if (e.isDirectory() && e.name !== 'CMakeFiles') {
                const found = walk(join(dir, e.name));
                if (found) return found;
            }
        }
        return null;
    };
    const dir = walk(need(join(build, 'src'), 'build the project first (cmake --build build)'));
    if (!dir) throw new Error(`no libkarven-rx.so under ${build}/src: build the project first`);
    return dir;
}
