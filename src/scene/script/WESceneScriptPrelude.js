(function (hostLog, hostSize, hostCreate, hostConfig, hostMatcher, auditMembers) {
    'use strict';

    // ---- Common captures and the shared arrays ----
    // Scripts run in this same realm and may replace any global or prototype member later;
    // the prelude only ever calls what it captured here, through Reflect.apply, and keeps its
    // own collections on objects without prototypes, so nothing a script does to the
    // built-ins reaches into the prelude's work.
    const G = globalThis;
    const O = Object;
    const R = Reflect;
    const apply = R.apply;
    const construct = R.construct;
    const defineProperty = O.defineProperty;
    const defineProperties = O.defineProperties;
    const freeze = O.freeze;
    const create = O.create;
    const getPrototypeOf = O.getPrototypeOf;
    const setPrototypeOf = O.setPrototypeOf;
    const objectIs = O.is;
    const ownKeys = O.keys;
    const hasOwn = O.prototype.hasOwnProperty;
    const jsonParse = JSON.parse;
    const jsonStringify = JSON.stringify;
    const M = Math;
    const floor = M.floor;
    const abs = M.abs;
    const min = M.min;
    const StringC = String;
    const DateC = Date;
    const dateProto = DateC.prototype;
    const dateGetTime = dateProto.getTime;
    const dateToString = dateProto.toString;
    const TypeErrorC = TypeError;
    const RangeErrorC = RangeError;
    const ErrorC = Error;
    const ProxyC = Proxy;
    const ArrayBufferC = ArrayBuffer;
    const arrayFrom = Array.from;
    const TypedArray = getPrototypeOf(Uint8Array);
    const typedSet = TypedArray.prototype.set;
    const typedLength = O.getOwnPropertyDescriptor(TypedArray.prototype, 'length').get;
    const bufferLength = O.getOwnPropertyDescriptor(ArrayBufferC.prototype, 'byteLength').get;
    const functionToString = Function.prototype.toString;
    const sIndexOf = StringC.prototype.indexOf;
    const sSlice = StringC.prototype.slice;
    const sStartsWith = StringC.prototype.startsWith;
    const sSplit = StringC.prototype.split;
    const F64 = Float64Array;
    const F32 = Float32Array;
    const I32 = Int32Array;
    const U8 = Uint8Array;
    const OBJ = Symbol('layer');
    const HEAD = Symbol('playhead');
    const ASSET = Symbol('asset');

    function list() { return setPrototypeOf([], null); }
    function push(a, v) { a[a.length] = v; }
    function dict() { return create(null); }
    function has(o, k) { return apply(hasOwn, o, [k]); }
    function join(a, sep) {
        let out = '';
        for (let k = 0; k < a.length; k++) out += (k ? sep : '') + a[k];
        return out;
    }

    const input = new F64(32);
    const culprit = new I32(2);
    const counts = new I32(4);
    const audio = new F32(224);
    culprit[0] = -1;
    let vals = new F64(4);
    let kinds = new U8(1);
    let dirtyFlag = new U8(1);
    let dirtyList = new I32(1);
    let heads = new F64(4);
    let headFlag = new U8(1);
    let headList = new I32(1);
    let slotCount = 0;
    let headCount = 0;
    let Vec2 = null;
    let Vec3 = null;
    let Vec4 = null;

    // ---- The change stream ----
    // Records go out in the order of their first change. A text or a text's string property
    // keeps only its last value within an entry, so a script that sets a text ten thousand
    // times in one call queues one record, and none when it ends on the value the engine has.
    // Those values may take at most maxQueued UTF-16 units in one entry: a write past that is
    // refused, and the binding is told once.
    const maxQueued = 65536;
    let parts = list();
    let queued = dict();
    let queuedUnits = 0;
    let overQueued = dict();
    function record(type, n, payload) {
        payload = '' + payload;
        return type + n + ':' + payload.length + ':' + payload;
    }
    function emit(type, n, payload) {
        push(parts, record(type, n, payload));
    }
    // Queues the latest value of a text ('t', prop '') or a string property ('p'); `told` is
    // what the engine holds. False when the entry's changes would grow past maxQueued.
    function queue(type, object, prop, value, told) {
        const key = type + object + '=' + prop;
        let entry = queued[key];
        const grows = value.length - (entry ? entry.value.length : 0);
        if (grows > 0 && queuedUnits + grows > maxQueued) {
            const who = culprit[0];
            if (!overQueued[who]) {
                overQueued[who] = true;
                hostLog(2, who, 'over ' + maxQueued + ' characters of changes in one call: the rest dropped');
            }
            return false;
        }
        queuedUnits += grows;
        if (!entry) {
            entry = { __proto__: null, type, object, prop, told, value };
            queued[key] = entry;
            push(parts, entry);
        } else {
            entry.value = value;
        }
        return true;
    }
    let orderChanged = false;
    let instantiating = false;
    let played = dict();
    // The host took the dirty lists after the previous entry; each change is reported once.
    function forget() {
        for (let k = 0; k < counts[0]; k++) dirtyFlag[dirtyList[k]] = 0;
        for (let k = 0; k < counts[1]; k++) headFlag[headList[k]] = 0;
        counts[0] = 0;
        counts[1] = 0;
    }
    function begin() {
        forget();
        played = dict();
        instantiating = false;
    }
    function drain() {
        counts[2] = liveTimers;
        if (orderChanged) {
            orderChanged = false;
            emit('o', 0, join(orderList, ','));
        }
        let out = '';
        for (let k = 0; k < parts.length; k++) {
            const part = parts[k];
            if (typeof part === 'string') {
                out += part;
            } else if (part.value !== part.told) {
                out += record(part.type, part.object, part.prop === '' ? part.value : part.prop + '=' + part.value);
            }
        }
        parts = list();
        queued = dict();
        queuedUnits = 0;
        return out;
    }

    // ---- Text conversion and the error description ----
    function text(v) {
        if (typeof v === 'string') return v;
        if (typeof v === 'symbol') return '[symbol]';
        if (v === null || (typeof v !== 'object' && typeof v !== 'function')) return '' + v;
        try { return StringC(v); } catch (e) { return '[object]'; }
    }
    function describe(e) {
        if (e === null || (typeof e !== 'object' && typeof e !== 'function')) return text(e);
        try {
            let out = text(e.name) + ': ' + text(e.message);
            const line = e.line;
            if (line !== undefined) {
                const url = e.sourceURL;
                const shift = typeof url === 'string' && apply(sStartsWith, url, ['vorlith://module/']) ? 2 : 0;
                out += ' (line ' + (line - shift) + ')';
            }
            return out;
        } catch (failure) {
            return '[error]';
        }
    }

    // ---- Time ----
    const VDate = function Date(a, b, c, d, e, f, g) {
        if (!new.target) return apply(dateToString, new DateC(input[0]), []);
        if (arguments.length === 0) return construct(DateC, [input[0]], new.target);
        return construct(DateC, arguments, new.target);
    };
    defineProperty(VDate, 'prototype', { value: dateProto });
    defineProperty(dateProto, 'constructor', { value: VDate, writable: true, configurable: true });
    VDate.now = function now() { return input[0]; };
    VDate.parse = DateC.parse;
    VDate.UTC = DateC.UTC;
    defineProperty(G, 'Date', { value: VDate, writable: true, configurable: true });
    const localReaders = {
        getHours: dateProto.getUTCHours, getMinutes: dateProto.getUTCMinutes, getSeconds: dateProto.getUTCSeconds,
        getDay: dateProto.getUTCDay, getDate: dateProto.getUTCDate, getMonth: dateProto.getUTCMonth,
        getFullYear: dateProto.getUTCFullYear,
    };
    function nearNow(date) {
        const t = apply(dateGetTime, date, []);
        return t === t && abs(t - input[0]) <= 172800000 ? t : null;
    }
    function localReader(name, utc) {
        const builtIn = dateProto[name];
        const reader = {
            [name]() {
                const t = nearNow(this);
                if (t === null) return apply(builtIn, this, []);
                return apply(utc, new DateC(t + input[4] * 60000), []);
            },
        }[name];
        defineProperty(dateProto, name, { value: reader, writable: true, configurable: true });
    }
    for (const name of ['getHours', 'getMinutes', 'getSeconds', 'getDay', 'getDate', 'getMonth', 'getFullYear'])
        localReader(name, localReaders[name]);
    const builtInOffset = dateProto.getTimezoneOffset;
    defineProperty(dateProto, 'getTimezoneOffset', {
        value: {
            getTimezoneOffset() { return nearNow(this) === null ? apply(builtInOffset, this, []) : -input[4]; },
        }.getTimezoneOffset,
        writable: true, configurable: true,
    });

    // ---- Math.random ----
    const state = new Uint32Array([1, 2, 3, 4]);
    function rotl(x, k) { return (x << k) | (x >>> (32 - k)); }
    function next() {
        const result = M.imul(rotl(M.imul(state[1], 5), 7), 9) >>> 0;
        const t = state[1] << 9;
        state[2] ^= state[0];
        state[3] ^= state[1];
        state[1] ^= state[2];
        state[0] ^= state[3];
        state[2] ^= t;
        state[3] = rotl(state[3], 11);
        return result / 4294967296;
    }
    defineProperty(M, 'random', { value: function random() { return next(); }, writable: true, configurable: true });

    // ---- Removed globals ----
    for (const name of ['WebAssembly', 'WeakRef', 'FinalizationRegistry', 'Intl']) delete G[name];

    // ---- Allocation limits ----
    const maxBytes = @VORLITH_SCRIPT_MAX_BYTES@;
    const maxChars = maxBytes / 2;
    function tooBig(n, limit) {
        if (n > limit) throw new RangeErrorC('over ' + floor(maxBytes / 1048576) + ' MB at once');
    }
    const VArrayBuffer = function ArrayBuffer(length, options) {
        if (!new.target) throw new TypeErrorC("Constructor ArrayBuffer requires 'new'");
        tooBig(length === undefined ? 0 : +length, maxBytes);
        if (options !== null && typeof options === 'object' && options.maxByteLength !== undefined)
            tooBig(+options.maxByteLength, maxBytes);
        return construct(ArrayBufferC, arguments, new.target);
    };
    defineProperty(VArrayBuffer, 'length', { value: 1 });
    defineProperty(VArrayBuffer, 'prototype', { value: ArrayBufferC.prototype });
    VArrayBuffer.isView = ArrayBufferC.isView;
    defineProperty(VArrayBuffer, Symbol.species, { get: function () { return VArrayBuffer; }, configurable: true });
    defineProperty(ArrayBufferC.prototype, 'constructor', { value: VArrayBuffer, writable: true, configurable: true });
    defineProperty(G, 'ArrayBuffer', { value: VArrayBuffer, writable: true, configurable: true });
    for (const name of ['transfer', 'transferToFixedLength']) {
        const builtIn = ArrayBufferC.prototype[name];
        if (typeof builtIn !== 'function') continue;
        defineProperty(ArrayBufferC.prototype, name, {
            value: {
                [name](length) {
                    if (arguments.length > 0 && length !== undefined) tooBig(+length, maxBytes);
                    return apply(builtIn, this, arguments);
                },
            }[name],
            writable: true, configurable: true,
        });
    }
    function limitString(name, size) {
        const builtIn = StringC.prototype[name];
        const limited = {
            [name](a) {
                if (this !== null && this !== undefined && typeof this !== 'symbol') tooBig(size(this, a), maxChars);
                return apply(builtIn, this, arguments);
            },
        }[name];
        defineProperty(limited, 'length', { value: 1 });
        defineProperty(StringC.prototype, name, { value: limited, writable: true, configurable: true });
    }
    limitString('repeat', (s, count) => StringC(s).length * floor(+count));
    limitString('padStart', (s, length) => +length);
    limitString('padEnd', (s, length) => +length);
    for (const name of ['Int8Array', 'Uint8Array', 'Uint8ClampedArray', 'Int16Array', 'Uint16Array', 'Int32Array',
        'Uint32Array', 'Float32Array', 'Float64Array', 'BigInt64Array', 'BigUint64Array']) {
        const C = G[name];
        if (typeof C !== 'function') continue;
        const bytes = C.BYTES_PER_ELEMENT;
        const T = function (a, b, c) {
            if (!new.target) throw new TypeErrorC('Constructor ' + name + " requires 'new'");
            if (a !== null && typeof a === 'object') {
                try {
                    apply(bufferLength, a, []);
                    return construct(C, arguments, new.target);
                } catch (notBuffer) { /* not an ArrayBuffer */ }
                let source = a;
                let n;
                try {
                    n = apply(typedLength, a, []);
                } catch (notTyped) {
                    source = arrayFrom(a);
                    n = source.length;
                }
                tooBig(n * bytes, maxBytes);
                const made = construct(C, [new ArrayBufferC(n * bytes)], new.target);
                apply(typedSet, made, [source]);
                return made;
            }
            if (a === undefined || (typeof a === 'number' && a >= 0)) {
                const n = a === undefined ? 0 : floor(a);
                tooBig(n * bytes, maxBytes);
                return construct(C, [new ArrayBufferC(n * bytes)], new.target);
            }
            return construct(C, arguments, new.target);
        };
        setPrototypeOf(T, TypedArray);
        defineProperty(T, 'name', { value: name });
        defineProperty(T, 'prototype', { value: C.prototype });
        defineProperty(T, 'BYTES_PER_ELEMENT', { value: bytes });
        defineProperty(C.prototype, 'constructor', { value: T, writable: true, configurable: true });
        defineProperty(G, name, { value: T, writable: true, configurable: true });
    }

    // ---- Regular expressions ----
    // The engine's matcher backtracks, and nothing can stop it while it runs: the time limit is
    // checked only between a script's steps. Every way of matching (test, match, matchAll,
    // replace, search, split, the string methods and a subclass's species) goes through `exec`,
    // which is replaced here and cannot be replaced again. It hands each match to the bounded
    // matcher, which leaves to the engine only the matches whose work the pattern's shape bounds
    // and runs the others itself, under the time limit. That matcher is loaded by the host the
    // first time a script matches (its own work not counted in the script's budget), with what
    // is captured here before any script runs.
    const RegExpProto = RegExp.prototype;
    const flagGetters = list();
    const flagNames = ['d', 'hasIndices', 'g', 'global', 'i', 'ignoreCase', 'm', 'multiline', 's', 'dotAll',
        'u', 'unicode', 'v', 'unicodeSets', 'y', 'sticky'];
    for (let k = 0; k < flagNames.length; k += 2) {
        const described = O.getOwnPropertyDescriptor(RegExpProto, flagNames[k + 1]);
        if (described && described.get) push(flagGetters, [flagNames[k], described.get]);
    }
    const matcherNeeds = freeze({
        __proto__: null, apply, defineProperty, create, ownKeys, floor, min, pow: M.pow, list, push, dict, U8,
        RegExpC: RegExp, RegExpProto, nativeExec: RegExpProto.exec, nativeTest: RegExpProto.test,
        regExpSource: O.getOwnPropertyDescriptor(RegExpProto, 'source').get, flagGetters, sIndexOf, sSlice,
        sCharCodeAt: StringC.prototype.charCodeAt, sToUpper: StringC.prototype.toUpperCase,
        sToLower: StringC.prototype.toLowerCase, fromCharCode: StringC.fromCharCode,
        fromCodePoint: StringC.fromCodePoint, TypeErrorC,
    });
    let boundedExec = null;
    const exec = {
        exec(string) {
            if (boundedExec === null) boundedExec = hostMatcher(matcherNeeds);
            return boundedExec(this, string);
        },
    }.exec;
    defineProperty(RegExpProto, 'exec', { value: exec, writable: false, enumerable: false, configurable: false });
    // The ways of matching built on `exec` stay as the engine has them, and stay put.
    for (const key of ['test', Symbol.match, Symbol.matchAll, Symbol.replace, Symbol.search, Symbol.split]) {
        if (typeof RegExpProto[key] === 'function')
            defineProperty(RegExpProto, key, { writable: false, configurable: false });
    }

    // ---- Logging, unsupported members and the audit ----
    function log(level, parts) {
        let line = '';
        for (let k = 0; k < parts.length && line.length < 512; k++) line += (k ? ' ' : '') + text(parts[k]);
        if (line.length > 512) line = apply(sSlice, line, [0, 512]);
        hostLog(level, culprit[0], line);
    }
    const consoleObject = create(null);
    consoleObject.log = function log0() { log(0, arguments); };
    consoleObject.info = consoleObject.log;
    consoleObject.debug = consoleObject.log;
    consoleObject.warn = function warn() { log(1, arguments); };
    consoleObject.error = function error() { log(2, arguments); };
    freeze(consoleObject);
    function unsupported(what) {
        return function () { throw new TypeErrorC(what + " isn't supported by Vorlith yet"); };
    }
    const audits = dict();
    function audited(target, kind) {
        if (auditMembers !== true) return target;
        function report(verb, key) {
            if (typeof key !== 'string' || key in target) return;
            const seen = culprit[0] + '|' + verb + '|' + kind + '|' + key;
            if (audits[seen]) return;
            audits[seen] = true;
            hostLog(2, culprit[0], verb + ' ' + key + ' of ' + kind + ", which the API doesn't have");
        }
        return new ProxyC(target, {
            get(t, key, receiver) { report('reads', key); return R.get(t, key, receiver); },
            set(t, key, value, receiver) { report('sets', key); return R.set(t, key, value, receiver); },
        });
    }

    // ---- Slots ----
    function vector(x, y, z, w, size) {
        if (size === 2) return Vec2 ? new Vec2(x, y) : { x, y };
        if (size === 3) return Vec3 ? new Vec3(x, y, z) : { x, y, z };
        return Vec4 ? new Vec4(x, y, z, w) : { x, y, z, w };
    }
    function read(s) {
        const at = 4 * s;
        switch (kinds[s]) {
        case 1: return vals[at];
        case 2: return vals[at] !== 0;
        case 3: return vector(vals[at], vals[at + 1], 0, 0, 2);
        case 4: case 6: return vector(vals[at], vals[at + 1], vals[at + 2], 0, 3);
        case 5: return vector(vals[at], vals[at + 1], vals[at + 2], vals[at + 3], 4);
        default: return undefined;
        }
    }
    function put(s, k, v) {
        const at = 4 * s + k;
        if (objectIs(vals[at], v)) return;
        vals[at] = v;
        if (!dirtyFlag[s]) {
            dirtyFlag[s] = 1;
            dirtyList[counts[0]++] = s;
        }
    }
    function warn(rec, what) {
        if (!rec || rec.warned) return;
        rec.warned = true;
        hostLog(1, rec.index, what + ': kept');
    }
    function writeSlot(s, v, rec) {
        if (v === undefined || v === null || s < 0 || s >= slotCount) return;
        try {
            const kind = kinds[s];
            if (kind === 2) return put(s, 0, v ? 1 : 0);
            if (kind === 1) {
                const type = typeof v;
                if (type === 'object' || type === 'function' || type === 'symbol')
                    return warn(rec, 'a number set to a ' + type);
                return put(s, 0, +v);
            }
            if (kind < 3 || kind > 6) return;
            const at = 4 * s;
            let x = vals[at], y = vals[at + 1], z = vals[at + 2], w = vals[at + 3];
            const type = typeof v;
            if (type === 'number') {
                x = y = z = w = v;
            } else if (type === 'string') {
                const parts = apply(sSplit, v, [' ']);
                const part = (k) => (k < parts.length ? +parts[k] : NaN);
                x = part(0); y = part(1); z = part(2); w = part(3);
            } else if (type === 'object') {
                const vx = v.x, vy = v.y;
                if (typeof vx !== 'number' || typeof vy !== 'number')
                    return warn(rec, 'a vector set to an object without x and y');
                x = vx; y = vy;
                const vz = v.z, vw = v.w;
                if (typeof vz === 'number') z = vz;
                if (typeof vw === 'number') w = vw;
            } else {
                return warn(rec, 'a vector set to a ' + type);
            }
            put(s, 0, x);
            put(s, 1, y);
            if (kind !== 3) put(s, 2, z);
            if (kind === 5) put(s, 3, w);
        } catch (e) {
            warn(rec, "a value that can't be read");
        }
    }
    function cut(s, limit) {
        const nul = apply(sIndexOf, s, ['\u0000']);
        if (nul >= 0) s = apply(sSlice, s, [0, nul]);
        return s.length > limit ? apply(sSlice, s, [0, limit]) : s;
    }
    function writeText(object, v, rec) {
        if (v === undefined || v === null) return;
        if (typeof v !== 'string' && typeof v !== 'number') return warn(rec, 'a text set to a ' + typeof v);
        const s = cut('' + v, 4096);
        const held = texts[object];
        if (held === s) return;
        if (queue('t', object, '', s, held)) texts[object] = s;
    }
    const stringProps = freeze({ __proto__: null, font: true, horizontalalign: true, verticalalign: true, anchor: true });
    function writeString(object, prop, v, rec) {
        if (!isText[object]) return;
        if (v === undefined || v === null) return;
        if (typeof v !== 'string' && typeof v !== 'number') return warn(rec, 'a ' + prop + ' set to a ' + typeof v);
        const s = cut('' + v, 256);
        const held = strs[object];
        if (held[prop] === s) return;
        if (queue('p', object, prop, s, held[prop])) held[prop] = s;
    }

    // ---- Scene data (setup) ----
    let names = list();
    let kindOf = list();
    let ids = dict();
    let firstByName = dict();
    let idOf = list();
    let isText = list();
    let texts = list();
    let strs = list();
    let textSlot = list();
    let imageSize = list();
    let alignment = list();
    let effectList = list();
    let effectsOf = list();
    let timelineInfo = list();
    let timelinesOf = list();
    const sheetInfo = list();
    const sheetOf = list();
    const videoInfo = list();
    const videoOf = list();
    const videoHeads = list();
    const soundOf = list();
    const particleOf = list();
    const layersOf = list();
    const solidSlot = list();
    let general = dict();
    let sceneInfo = dict();
    let userProps = create(null);
    let objectCount = 0;
    let slotObjects = 0;
    let orderList = list();
    const destroyed = dict();
    function convertUserProperties(json) {
        const out = {};
        let parsed;
        try { parsed = jsonParse(json); } catch (e) { return out; }
        if (parsed === null || typeof parsed !== 'object') return out;
        const keys = ownKeys(parsed);
        for (let k = 0; k < keys.length; k++) {
            const entry = parsed[keys[k]];
            let value = entry;
            if (entry !== null && typeof entry === 'object') {
                value = entry.value;
                if (entry.type === 'color' && Vec3) {
                    const c = typeof value === 'string' ? apply(sSplit, value, [' ']) : value;
                    value = c && typeof c === 'object' ? new Vec3(+c[0], +c[1], +c[2]) : value;
                } else if (entry.type === 'usershortcut') {
                    const v = value !== null && typeof value === 'object' ? value : {};
                    value = { isbound: v.isbound, commandtype: v.commandtype, file: v.file };
                }
            }
            defineProperty(out, keys[k], { value, writable: true, enumerable: true, configurable: true });
        }
        return out;
    }
    const instanceNames = freeze({ __proto__: null, alpha: true, size: true, count: true, speed: true, lifetime: true,
        rate: true, colorn: true, controlpoint0: true, controlpoint1: true, controlpoint2: true, controlpoint3: true,
        controlpoint4: true, controlpoint5: true, controlpoint6: true, controlpoint7: true });
    function setup(json) {
        const d = jsonParse(json);
        const n = d.names ? d.names.length : 0;
        objectCount = n;
        slotObjects = min(n, d.slotObjects | 0);
        for (let i = 0; i < n; i++) {
            const name = '' + d.names[i];
            names[i] = name;
            kindOf[i] = d.kinds ? '' + d.kinds[i] : '';
            if (!has(firstByName, name)) firstByName[name] = i;
            const id = d.ids ? d.ids[i] : null;
            idOf[i] = id === null || id === undefined ? null : '' + id;
            if (idOf[i] !== null && !has(ids, idOf[i])) ids[idOf[i]] = i;
            push(orderList, i);
            effectsOf[i] = list();
            timelinesOf[i] = list();
        }
        const rows = (key) => (d[key] && typeof d[key] === 'object' ? d[key] : []);
        for (const row of rows('texts')) {
            const o = row[0];
            isText[o] = true;
            texts[o] = '' + row[1];
            textSlot[o] = row[2];
            strs[o] = { __proto__: null, font: '' + row[3], horizontalalign: '' + row[4], verticalalign: '' + row[5],
                anchor: '' + row[6] };
        }
        for (const row of rows('images')) {
            imageSize[row[0]] = [+row[1], +row[2]];
            alignment[row[0]] = '' + row[3];
        }
        for (const row of rows('effects')) {
            const passes = list();
            for (const pass of row[4]) {
                const constants = dict();
                for (const c of pass[1]) constants['' + c[0]] = c[1];
                passes[pass[0]] = constants;
            }
            const e = { __proto__: null, object: row[0], position: row[1], name: '' + row[2], visible: row[3], passes };
            push(effectList, e);
            if (effectsOf[row[0]]) effectsOf[row[0]][row[1]] = effectList.length - 1;
        }
        for (const row of rows('timelines')) {
            timelineInfo[row[0]] = { __proto__: null, object: row[1], name: '' + row[2], fps: +row[3], length: row[4] | 0,
                mode: row[5] | 0 };
            if (row[1] >= 0 && timelinesOf[row[1]]) push(timelinesOf[row[1]], row[0]);
        }
        for (const row of rows('sheets')) {
            const ends = list();
            const given = row[2] && typeof row[2] === 'object' ? row[2] : [];
            for (let k = 0; k < given.length; k++) ends[k] = +given[k];
            sheetInfo[row[0]] = { __proto__: null, object: row[1], ends,
                total: ends.length > 0 ? ends[ends.length - 1] : 0 };
            if (row[1] >= 0) sheetOf[row[1]] = row[0];
        }
        for (const row of rows('videos')) {
            if (!videoInfo[row[0]]) push(videoHeads, row[0]);
            videoInfo[row[0]] = { __proto__: null, duration: +row[1], loop: row[2], callbacks: list(), last: 0,
                ended: false };
            const shown = row[3] && typeof row[3] === 'object' ? row[3] : [];
            for (let k = 0; k < shown.length; k++) if (videoOf[shown[k]] === undefined) videoOf[shown[k]] = row[0];
        }
        for (const row of rows('sounds')) {
            soundOf[row[0]] = { __proto__: null, state: row[1], volume: row[2], single: row[3] === 1, total: +row[4],
                played: 0, since: 0 };
        }
        readPuppets(rows('puppets'));
        for (const row of rows('solids')) solidSlot[row[0]] = row[1];
        for (const row of rows('particles')) {
            const slots = dict();
            const given = row[3] && typeof row[3] === 'object' ? row[3] : {};
            const keys = ownKeys(given);
            for (let k = 0; k < keys.length; k++) if (instanceNames[keys[k]]) slots[keys[k]] = given[keys[k]];
            particleOf[row[0]] = { __proto__: null, control: row[1], live: row[2], slots };
        }
        const g = d.general && typeof d.general === 'object' ? d.general : {};
        for (const key of ownKeys(g)) general[key] = g[key];
        const s = d.scene && typeof d.scene === 'object' ? d.scene : {};
        for (const key of ownKeys(s)) sceneInfo[key] = s[key];
        if (typeof d.userProperties === 'string') userProps = convertUserProperties(d.userProperties);
        return 0;
    }

    // A puppet's animation layers are timelines of their own that also carry a blend and a
    // visible slot; the setup record and the engine's later message share the rows.
    function readPuppets(rows) {
        for (let r = 0; r < rows.length; r++) {
            const o = rows[r][0];
            const layerRows = rows[r][1] && typeof rows[r][1] === 'object' ? rows[r][1] : [];
            if (!layersOf[o]) layersOf[o] = list();
            for (let k = 0; k < layerRows.length; k++) {
                const l = layerRows[k];
                timelineInfo[l[0]] = { __proto__: null, object: o, name: '' + l[1], fps: +l[2], length: l[3] | 0,
                    mode: l[4] | 0, blend: l[5], visible: l[6], puppet: true };
                push(layersOf[o], l[0]);
            }
        }
    }

    // ---- Playheads ----
    function markHead(h) {
        if (!headFlag[h]) {
            headFlag[h] = 1;
            headList[counts[1]++] = h;
        }
    }
    function span(h) {
        const t = timelineInfo[h];
        if (t) return t.fps > 0 ? t.length / t.fps : 0;
        if (sheetInfo[h]) return sheetInfo[h].total;
        if (videoInfo[h]) return videoInfo[h].duration;
        return 0;
    }
    function playsOnce(h) {
        const t = timelineInfo[h];
        if (t) return t.mode === 2;
        const v = videoInfo[h];
        return !!v && v.loop >= 0 && v.loop < slotCount && vals[4 * v.loop] === 0;
    }
    function kept(h, p) {
        const length = span(h);
        if (p !== p || !(length > 0)) return 0;
        if (playsOnce(h)) return p < 0 ? 0 : p > length ? length : p;
        const period = timelineInfo[h] && timelineInfo[h].mode === 1 ? 2 * length : length;
        const r = p % period;
        return r < 0 ? r + period : r;
    }
    function position(h) {
        const at = 4 * h;
        return heads[at + 3] !== 0 ? heads[at + 1] + (input[1] - heads[at]) * heads[at + 2] : heads[at + 1];
    }
    function anchor(h, p) {
        heads[4 * h] = input[1];
        heads[4 * h + 1] = p;
        markHead(h);
    }
    function finished(h) { return playsOnce(h) && kept(h, position(h)) >= span(h); }
    function headOf(o) {
        const h = o === null || typeof o !== 'object' ? undefined : o[HEAD];
        if (typeof h !== 'number') throw new TypeErrorC('not an animation');
        return h;
    }
    function videoHead(o) {
        const h = headOf(o);
        if (!videoInfo[h]) throw new TypeErrorC('not a video texture');
        return h;
    }
    function sheetFrame(sheet, p) {
        const ends = sheet.ends;
        if (ends.length === 0) return 0;
        let lo = 0, hi = ends.length - 1;
        while (lo < hi) {
            const mid = (lo + hi) >> 1;
            if (ends[mid] > p) hi = mid; else lo = mid + 1;
        }
        return lo;
    }
    const headMembers = {
        rate: {
            get() { return heads[4 * headOf(this) + 2]; },
            set(r) {
                const h = headOf(this);
                r = +r;
                if (r !== r || abs(r) > 1000000 || r === heads[4 * h + 2]) return;
                anchor(h, kept(h, position(h)));
                heads[4 * h + 2] = r;
            },
            enumerable: true,
        },
        play: {
            value: function play() {
                const h = headOf(this);
                if (heads[4 * h + 3] !== 0 && !finished(h)) return;
                anchor(h, finished(h) ? 0 : kept(h, position(h)));
                heads[4 * h + 3] = 1;
            },
        },
        pause: {
            value: function pause() {
                const h = headOf(this);
                if (heads[4 * h + 3] === 0) return;
                anchor(h, kept(h, position(h)));
                heads[4 * h + 3] = 0;
            },
        },
        stop: {
            value: function stop() {
                const h = headOf(this);
                if (heads[4 * h + 3] === 0 && heads[4 * h + 1] === 0) return;
                anchor(h, 0);
                heads[4 * h + 3] = 0;
            },
        },
        isPlaying: { value: function isPlaying() { const h = headOf(this); return heads[4 * h + 3] !== 0 && !finished(h); } },
    };
    const frameMembers = {
        getFrame: {
            value: function getFrame() {
                const h = headOf(this);
                const q0 = kept(h, position(h));
                if (sheetInfo[h]) return sheetFrame(sheetInfo[h], q0);
                const t = timelineInfo[h];
                if (!t) return 0;
                let q = q0;
                const length = span(h);
                if (t.mode === 1 && q > length) q = 2 * length - q;
                const f = floor(q * t.fps);
                return f < 0 ? 0 : f > t.length - 1 ? t.length - 1 : f;
            },
        },
        setFrame: {
            value: function setFrame(f) {
                const h = headOf(this);
                f = floor(+f);
                if (f !== f) return;
                let p;
                const sheet = sheetInfo[h];
                if (sheet) {
                    const last = sheet.ends.length - 1;
                    const g = f > last ? last : f;
                    p = g <= 0 ? 0 : sheet.ends[g - 1];
                } else {
                    const t = timelineInfo[h];
                    if (!t || !(t.fps > 0)) return;
                    p = (f < 0 ? 0 : f > t.length ? t.length : f) / t.fps;
                }
                if (heads[4 * h + 3] === 0 && heads[4 * h + 1] === p) return;
                anchor(h, p);
            },
        },
        frameCount: {
            get() {
                const h = headOf(this);
                return sheetInfo[h] ? sheetInfo[h].ends.length : timelineInfo[h] ? timelineInfo[h].length : 0;
            },
            enumerable: true,
        },
        duration: { get() { return span(headOf(this)); }, enumerable: true },
    };
    const namedMembers = {
        fps: { get() { const t = timelineInfo[headOf(this)]; return t ? t.fps : undefined; }, enumerable: true },
        name: { get() { const t = timelineInfo[headOf(this)]; return t ? t.name : undefined; }, enumerable: true },
    };
    const headProto = create(O.prototype, headMembers);
    const timelineProto = create(headProto, frameMembers);
    defineProperties(timelineProto, namedMembers);
    const sheetProto = create(headProto, frameMembers);
    defineProperty(sheetProto, 'join', { value: function join() {} });
    const videoProto = create(headProto, {
        duration: { get() { return span(videoHead(this)); }, enumerable: true },
        loop: {
            get() { const v = videoInfo[videoHead(this)]; return v.loop >= 0 && v.loop < slotCount && vals[4 * v.loop] !== 0; },
            set(x) {
                const h = videoHead(this);
                const v = videoInfo[h];
                if (!(v.loop >= 0 && v.loop < slotCount) || (vals[4 * v.loop] !== 0) === !!x) return;
                anchor(h, kept(h, position(h)));
                writeSlot(v.loop, !!x, null);
            },
            enumerable: true,
        },
        getCurrentTime: { value: function getCurrentTime() { const h = videoHead(this); return kept(h, position(h)); } },
        setCurrentTime: {
            value: function setCurrentTime(t) {
                const h = videoHead(this);
                t = +t;
                if (t !== t) return;
                const p = kept(h, t);
                if (heads[4 * h + 3] === 0 && heads[4 * h + 1] === p) return;
                anchor(h, p);
                // A seek is no loop's end: the wrap-around check starts again from here.
                videoInfo[h].last = p;
                videoInfo[h].ended = playsOnce(h) && p >= span(h);
            },
        },
        addEndedCallback: {
            value: function addEndedCallback(f) {
                const h = videoHead(this);
                const v = videoInfo[h];
                if (typeof f !== 'function') throw new TypeErrorC('not a function');
                if (v.callbacks.length >= 16) throw new RangeErrorC('over 16 ended callbacks');
                if (v.callbacks.length === 0) {
                    // Ends are counted from here; an earlier position would make a wrap of the past.
                    v.last = kept(h, position(h));
                    v.ended = playsOnce(h) && v.last >= span(h);
                }
                push(v.callbacks, { __proto__: null, f, rec: records[culprit[0]] });
            },
        },
    });
    function puppetSlot(o, which) {
        const t = timelineInfo[headOf(o)];
        return t && t.puppet ? t[which] : -1;
    }
    const puppetLayerProto = create(timelineProto, {
        blend: {
            get() { const s = puppetSlot(this, 'blend'); return s >= 0 ? read(s) : undefined; },
            set(v) { const s = puppetSlot(this, 'blend'); if (s >= 0) writeSlot(s, v, null); },
            enumerable: true,
        },
        visible: {
            get() { const s = puppetSlot(this, 'visible'); return s >= 0 ? read(s) : undefined; },
            set(v) { const s = puppetSlot(this, 'visible'); if (s >= 0) writeSlot(s, v, null); },
            enumerable: true,
        },
        addEndedCallback: { value: unsupported('IAnimationLayer.addEndedCallback') },
    });
    for (const proto of [headProto, timelineProto, sheetProto, videoProto, puppetLayerProto]) freeze(proto);
    function endedCallbacks() {
        for (let k = 0; k < videoHeads.length; k++) {
            const h = videoHeads[k];
            const v = videoInfo[h];
            if (v.callbacks.length === 0) continue;
            const p = kept(h, position(h));
            const once = playsOnce(h);
            const atEnd = once && p >= span(h);
            const forward = heads[4 * h + 3] !== 0 && heads[4 * h + 2] > 0;
            const ended = forward && (once ? atEnd && !v.ended : p < v.last);
            v.last = p;
            v.ended = atEnd;
            if (!ended) continue;
            for (let c = 0; c < v.callbacks.length; c++) {
                const cb = v.callbacks[c];
                if (cb.rec && cb.rec.live) callHook(cb.rec, cb.f, list());
            }
        }
    }
    const animations = list();
    function animation(h) {
        if (typeof h !== 'number' || h < 0) return undefined;
        if (!animations[h]) {
            const t = timelineInfo[h];
            const proto = t ? (t.puppet ? puppetLayerProto : timelineProto)
                : sheetInfo[h] ? sheetProto : videoInfo[h] ? videoProto : null;
            if (!proto) return undefined;
            const a = create(proto);
            defineProperty(a, HEAD, { value: h });
            animations[h] = a;
        }
        return animations[h];
    }
    function timelineNamed(hs, name) {
        if (!hs) return undefined;
        for (let k = 0; k < hs.length; k++) if (timelineInfo[hs[k]].name === name) return animation(hs[k]);
        return undefined;
    }

    // ---- Layers, effects, materials ----
    function objectOf(o) {
        const i = o === null || typeof o !== 'object' ? undefined : o[OBJ];
        if (typeof i !== 'number') throw new TypeErrorC('not a layer');
        return i;
    }
    function slotAccessor(offset) {
        return {
            get() { return read(8 * objectOf(this) + offset); },
            set(v) { writeSlot(8 * objectOf(this) + offset, v, null); },
            enumerable: true,
        };
    }
    const solidFlags = dict();
    const commonMembers = {
        name: { get() { return names[objectOf(this)]; }, set(v) {}, enumerable: true },
        origin: slotAccessor(0),
        scale: slotAccessor(1),
        angles: slotAccessor(2),
        visible: slotAccessor(6),
        parallaxDepth: slotAccessor(7),
        solid: {
            get() {
                const i = objectOf(this);
                if (solidSlot[i] !== undefined) return read(solidSlot[i]);
                return has(solidFlags, i) ? solidFlags[i] : true;
            },
            set(v) {
                const i = objectOf(this);
                if (solidSlot[i] !== undefined) writeSlot(solidSlot[i], v, null);
                else solidFlags[i] = !!v;
            },
            enumerable: true,
        },
        getAnimation: {
            value: function getAnimation(name) {
                const i = objectOf(this);
                if (name === undefined) { const rec = records[culprit[0]]; return rec ? animation(rec.head) : undefined; }
                return timelineNamed(timelinesOf[i], text(name));
            },
        },
    };
    for (const name of ['getTransformMatrix', 'rotateObjectSpace', 'lookAt', 'setParent', 'getParent', 'getChildren'])
        commonMembers[name] = { value: unsupported(name) };
    const visualMembers = {
        alpha: slotAccessor(3),
        color: slotAccessor(4),
        brightness: slotAccessor(5),
        size: {
            get() {
                const i = objectOf(this);
                if (isText[i]) {
                    hostSize(i, texts[i], strs[i].font);
                    return vector(input[15], input[16], 0, 0, 2);
                }
                const s = imageSize[i];
                return s ? vector(s[0], s[1], 0, 0, 2) : vector(0, 0, 0, 0, 2);
            },
            set(v) {},
            enumerable: true,
        },
        getEffect: {
            value: function getEffect(key) {
                const list = effectsOf[objectOf(this)];
                if (typeof key === 'number') {
                    return key === floor(key) && key >= 0 && key < list.length ? effect(list[key]) : undefined;
                }
                const name = text(key);
                for (let k = 0; k < list.length; k++) if (effectList[list[k]].name === name) return effect(list[k]);
                return undefined;
            },
        },
        getEffectCount: { value: function getEffectCount() { return effectsOf[objectOf(this)].length; } },
        transformAttachmentToTexture: { value: unsupported('transformAttachmentToTexture') },
    };
    const layerProto = create(O.prototype, commonMembers);
    const visualProto = create(layerProto, visualMembers);
    const imageProto = create(visualProto, {
        alignment: { get() { return alignment[objectOf(this)]; }, set(v) {}, enumerable: true },
        getTextureAnimation: {
            value: function getTextureAnimation() { const h = sheetOf[objectOf(this)]; return h === undefined ? undefined : animation(h); },
        },
        getVideoTexture: {
            value: function getVideoTexture() { const h = videoOf[objectOf(this)]; return h === undefined ? undefined : animation(h); },
        },
        getAnimationLayerCount: {
            value: function getAnimationLayerCount() { const l = layersOf[objectOf(this)]; return l ? l.length : 0; },
        },
        getAnimationLayer: {
            value: function getAnimationLayer(key) {
                const l = layersOf[objectOf(this)];
                if (!l) return undefined;
                if (typeof key === 'number') return key === floor(key) && key >= 0 && key < l.length ? animation(l[key]) : undefined;
                const name = text(key);
                for (let k = 0; k < l.length; k++) if (timelineInfo[l[k]].name === name) return animation(l[k]);
                return undefined;
            },
        },
    });
    for (const name of ['createAnimationLayer', 'playSingleAnimation', 'destroyAnimationLayer', 'getBoneCount',
        'getBoneIndex', 'getBoneParentIndex', 'getBoneTransform', 'setBoneTransform', 'getLocalBoneTransform',
        'setLocalBoneTransform', 'getLocalBoneAngles', 'setLocalBoneAngles', 'getLocalBoneOrigin',
        'setLocalBoneOrigin', 'applyBonePhysicsImpulse', 'resetBonePhysicsSimulation', 'getBlendShapeIndex',
        'getBlendShapeWeight', 'setBlendShapeWeight'])
        defineProperty(imageProto, name, { value: unsupported(name) });
    const textMembers = {
        text: { get() { return texts[objectOf(this)]; }, set(v) { writeText(objectOf(this), v, null); }, enumerable: true },
    };
    for (const prop of ['font', 'horizontalalign', 'verticalalign', 'anchor']) {
        textMembers[prop] = {
            get() { return strs[objectOf(this)][prop]; },
            set(v) { writeString(objectOf(this), prop, v, null); },
            enumerable: true,
        };
    }
    const textFields = ['pointsize', 'padding', 'spacing', 'maxrows', 'maxwidth', 'limitrows', 'limitwidth',
        'limituseellipsis', 'blockalign', 'opaquebackground', 'backgroundcolor', 'backgroundbrightness'];
    for (let k = 0; k < textFields.length; k++) {
        textMembers[textFields[k]] = {
            get() { return read(textSlot[objectOf(this)] + k); },
            set(v) { writeSlot(textSlot[objectOf(this)] + k, v, null); },
            enumerable: true,
        };
    }
    const textProto = create(visualProto, textMembers);

    // A sound's state slot holds the state (0 stopped, 1 playing, 2 paused) and a count of
    // starts; the time a single playlist played is counted here, in scene time.
    function soundPlayed(rec) { return rec.played + (vals[4 * rec.state] === 1 ? input[1] - rec.since : 0); }
    function soundOver(rec) { return rec.single && vals[4 * rec.state] === 1 && soundPlayed(rec) >= rec.total; }
    const soundProto = create(layerProto, {
        play: {
            value: function play() {
                const rec = soundOf[objectOf(this)];
                if (!rec) return;
                const state = vals[4 * rec.state];
                if (state === 1 && !soundOver(rec)) return;
                if (state !== 2) {
                    put(rec.state, 1, vals[4 * rec.state + 1] + 1);
                    rec.played = 0;
                }
                rec.since = input[1];
                put(rec.state, 0, 1);
            },
        },
        pause: {
            value: function pause() {
                const rec = soundOf[objectOf(this)];
                if (!rec || vals[4 * rec.state] !== 1 || soundOver(rec)) return;
                rec.played = soundPlayed(rec);
                put(rec.state, 0, 2);
            },
        },
        stop: {
            value: function stop() {
                const rec = soundOf[objectOf(this)];
                if (!rec || vals[4 * rec.state] === 0) return;
                rec.played = 0;
                put(rec.state, 0, 0);
            },
        },
        isPlaying: {
            value: function isPlaying() {
                const rec = soundOf[objectOf(this)];
                return !!rec && vals[4 * rec.state] === 1 && !soundOver(rec);
            },
        },
        volume: {
            get() { const rec = soundOf[objectOf(this)]; return rec ? vals[4 * rec.volume] : 0; },
            set(v) { const rec = soundOf[objectOf(this)]; if (rec) writeSlot(rec.volume, v, null); },
            enumerable: true,
        },
    });

    // A particle layer's control slot: playing, a count of stops, of particles asked for and
    // of plays; its live slot is the host's word on whether it emits or holds particles.
    const instanceObjects = list();
    function instanceOf(i, rec) {
        if (!instanceObjects[i]) {
            const made = create(O.prototype);
            const keys = ownKeys(rec.slots);
            for (let k = 0; k < keys.length; k++) {
                const s = rec.slots[keys[k]];
                defineProperty(made, keys[k], {
                    get() { return read(s); }, set(v) { writeSlot(s, v, null); }, enumerable: true,
                });
            }
            instanceObjects[i] = audited(freeze(made), 'a particle instance');
        }
        return instanceObjects[i];
    }
    const particleProto = create(layerProto, {
        play: {
            value: function play() {
                const i = objectOf(this);
                const rec = particleOf[i];
                if (!rec) return;
                put(rec.control, 0, 1);
                put(rec.control, 3, vals[4 * rec.control + 3] + 1);
                played[i] = true;
            },
        },
        pause: {
            value: function pause() {
                const rec = particleOf[objectOf(this)];
                if (rec) put(rec.control, 0, 0);
            },
        },
        stop: {
            value: function stop() {
                const i = objectOf(this);
                const rec = particleOf[i];
                if (!rec) return;
                put(rec.control, 0, 0);
                put(rec.control, 1, vals[4 * rec.control + 1] + 1);
                delete played[i];
            },
        },
        isPlaying: {
            value: function isPlaying() {
                const i = objectOf(this);
                const rec = particleOf[i];
                return !!rec && vals[4 * rec.control] !== 0 && (vals[4 * rec.live] !== 0 || played[i] === true);
            },
        },
        emitParticles: {
            value: function emitParticles(count) {
                const rec = particleOf[objectOf(this)];
                if (!rec) return;
                const n = count === undefined ? 1 : floor(+count);
                if (!(n > 0)) return;
                put(rec.control, 2, vals[4 * rec.control + 2] + (n > 100000 ? 100000 : n));
            },
        },
        instance: {
            get() { const i = objectOf(this); const rec = particleOf[i]; return rec ? instanceOf(i, rec) : undefined; },
            set(v) {},
            enumerable: true,
        },
    });
    for (const proto of [layerProto, visualProto, imageProto, textProto, soundProto, particleProto]) freeze(proto);
    const layers = list();
    function layer(i) {
        if (typeof i !== 'number' || i !== floor(i) || i < 0 || i >= slotObjects) return undefined;
        if (!layers[i]) {
            const kind = kindOf[i];
            const proto = isText[i] ? textProto : kind === 'image' ? imageProto : kind === 'sound' ? soundProto
                : kind === 'particle' ? particleProto : layerProto;
            const made = create(proto);
            defineProperty(made, OBJ, { value: i });
            layers[i] = audited(made, 'a layer (' + kind + ')');
        }
        return layers[i];
    }
    const effectProto = freeze(create(O.prototype, {
        visible: {
            get() { return read(effectList[objectOf(this)].visible); },
            set(v) { writeSlot(effectList[objectOf(this)].visible, v, null); },
            enumerable: true,
        },
        name: { get() { return effectList[objectOf(this)].name; }, set(v) {}, enumerable: true },
        setMaterialProperty: { value: unsupported('setMaterialProperty') },
        getMaterial: { value: unsupported('getMaterial') },
        getMaterialCount: { value: unsupported('getMaterialCount') },
        executeMaterialFunction: { value: unsupported('executeMaterialFunction') },
    }));
    const effects = list();
    function effect(e) {
        if (!effectList[e]) return undefined;
        if (!effects[e]) {
            const made = create(effectProto);
            defineProperty(made, OBJ, { value: e });
            effects[e] = audited(made, 'an effect');
        }
        return effects[e];
    }
    const passObjects = dict();
    function passConstants(e, p) {
        const key = e + ':' + p;
        if (passObjects[key]) return passObjects[key];
        const constants = effectList[e] && effectList[e].passes[p];
        const made = {};
        if (constants) {
            for (const name of ownKeys(constants)) {
                const s = constants[name];
                defineProperty(made, name, {
                    get() { return read(s); }, set(v) { writeSlot(s, v, null); }, enumerable: true,
                });
            }
        }
        defineProperty(made, 'getAnimation', {
            value: function getAnimation(name) {
                if (name === undefined) { const rec = records[culprit[0]]; return rec ? animation(rec.head) : undefined; }
                return timelineNamed(timelinesOf[effectList[e].object], text(name));
            },
        });
        passObjects[key] = audited(freeze(made), "an effect pass's constants");
        return passObjects[key];
    }

    // ---- Timers and audio ----
    let timers = list();
    let liveTimers = 0;
    function timer(cb, ms, repeat) {
        if (instantiating) throw new ErrorC('timers cannot be set from the global scope');
        if (typeof cb !== 'function') throw new TypeErrorC('the callback is not a function');
        if (liveTimers >= 256) throw new RangeErrorC('over 256 timers');
        let delay = +ms;
        if (delay !== delay || delay < 0) delay = 0;
        delay = min(delay, 1e12) / 1000;
        const t = { __proto__: null, due: input[1] + delay, period: repeat ? delay : -1, cb, rec: records[culprit[0]],
            alive: true };
        push(timers, t);
        liveTimers++;
        return function cancel() {
            if (t.alive) { t.alive = false; liveTimers--; }
        };
    }
    function fireTimers() {
        const n = timers.length;
        for (let k = 0; k < n; k++) {
            const t = timers[k];
            if (!t.alive) continue;
            if (!t.rec || !t.rec.live) { t.alive = false; liveTimers--; continue; }
            if (t.due > input[1]) continue;
            if (t.period >= 0) t.due += t.period;
            else { t.alive = false; liveTimers--; }
            callHook(t.rec, t.cb, list());
        }
        if (timers.length > 64 && timers.length > 2 * liveTimers) {
            const kept = list();
            for (let k = 0; k < timers.length; k++) if (timers[k].alive) push(kept, timers[k]);
            timers = kept;
        }
    }
    const audioBuffers = list();
    function registerAudioBuffers(n) {
        if (!instantiating) throw new ErrorC('registerAudioBuffers can only be called from the global scope');
        if (audioBuffers.length >= 1024) throw new RangeErrorC('over 1024 audio buffers');
        const size = n <= 16 ? 16 : n <= 32 ? 32 : 64;
        const b = freeze({ left: new F32(size), right: new F32(size), average: new F32(size) });
        push(audioBuffers, b);
        counts[3] |= 1;
        return b;
    }
    function refreshAudio() {
        for (let k = 0; k < audioBuffers.length; k++) {
            const b = audioBuffers[k];
            const n = b.left.length;
            const offset = n === 64 ? 0 : n === 32 ? 128 : 192;
            for (let i = 0; i < n; i++) {
                const l = audio[offset + i], r = audio[offset + n + i];
                b.left[i] = l;
                b.right[i] = r;
                b.average[i] = (l + r) / 2;
            }
        }
    }

    // ---- Globals ----
    const engine = audited(freeze({
        get frametime() { return input[2]; },
        get runtime() { return input[1]; },
        get timeOfDay() { return input[3]; },
        get canvasSize() { return vector(input[13], input[14], 0, 0, 2); },
        get screenResolution() { return vector(input[11], input[12], 0, 0, 2); },
        get userProperties() { return userProps; },
        AUDIO_RESOLUTION_16: 16,
        AUDIO_RESOLUTION_32: 32,
        AUDIO_RESOLUTION_64: 64,
        registerAudioBuffers,
        setTimeout(cb, ms) { return timer(cb, ms, false); },
        setInterval(cb, ms) { return timer(cb, ms, true); },
        clearTimeout() {},
        isWallpaper() { return true; },
        isDesktopDevice() { return true; },
        isScreensaver() { return false; },
        isMobileDevice() { return false; },
        isRunningInEditor() { return false; },
        isPortrait() { return input[12] > input[11]; },
        isLandscape() { return !(input[12] > input[11]); },
        registerAsset(path) {
            if (!instantiating) throw new ErrorC('registerAsset can only be called from the global scope');
            const p = text(path);
            if (p.length > 512) throw new RangeErrorC('an asset path over 512 characters');
            return freeze({ [ASSET]: p });
        },
        openUserShortcut(name) {
            const rec = records[culprit[0]];
            if (rec && !rec.shortcut) {
                rec.shortcut = true;
                hostLog(2, rec.index, "openUserShortcut('" + apply(sSlice, text(name), [0, 64]) +
                    "') does nothing: Vorlith doesn't open shortcuts");
            }
            return false;
        },
        isObjectValid(o) {
            if (o === null || typeof o !== 'object') return false;
            const i = o[OBJ];
            if (typeof i === 'number') {
                if (getPrototypeOf(o) === effectProto) return !destroyed[effectList[i].object];
                return layers[i] === o && !destroyed[i];
            }
            const h = o[HEAD];
            if (typeof h !== 'number' || animations[h] !== o) return false;
            const t = timelineInfo[h];
            return t && t.puppet ? !destroyed[t.object] : true;
        },
    }), 'engine');
    const inputObject = audited(freeze({
        get cursorWorldPosition() { return vector(input[5], input[6], 0, 0, 3); },
        get cursorScreenPosition() { return vector(input[8], input[9], 0, 0, 2); },
        get cursorLeftDown() { return input[10] !== 0; },
    }), 'input');
    function layerKey(key) {
        if (key !== null && typeof key === 'object') {
            const i = key[OBJ];
            return typeof i === 'number' && layers[i] === key && !destroyed[i] ? i : -1;
        }
        if (typeof key === 'number') {
            return key === floor(key) && key >= 0 && key < orderList.length ? orderList[key] : -1;
        }
        const name = text(key);
        return has(firstByName, name) ? firstByName[name] : -1;
    }
    function sceneValue(name) {
        if (has(general, name)) return read(general[name]);
        const v = sceneInfo[name];
        if (v !== null && typeof v === 'object' && v.length === 3) return vector(+v[0], +v[1], +v[2], 0, 3);
        return v;
    }
    const thisScene = audited(freeze({
        getLayer(key) {
            if (typeof key === 'number') {
                if (key !== floor(key) || key < 0 || key >= orderList.length) return undefined;
                const i = orderList[key];
                return destroyed[i] ? undefined : layer(i);
            }
            const i = layerKey(key);
            return i >= 0 && !destroyed[i] ? layer(i) : undefined;
        },
        getLayerByID(id) {
            const key = text(id);
            return has(ids, key) && !destroyed[ids[key]] ? layer(ids[key]) : undefined;
        },
        enumerateLayers() {
            const out = [];
            for (let k = 0; k < orderList.length; k++) {
                const i = orderList[k];
                if (!destroyed[i] && i < slotObjects) out[out.length] = layer(i);
            }
            return out;
        },
        getLayerCount() { return objectCount; },
        getLayerIndex(l) {
            const i = l !== null && typeof l === 'object' ? layerKey(l) : typeof l === 'number' ? -1 : layerKey(l);
            if (i < 0) return -1;
            for (let k = 0; k < orderList.length; k++) if (orderList[k] === i) return k;
            return -1;
        },
        getAnimation(name) {
            const n = text(name);
            for (let h = 0; h < timelineInfo.length; h++)
                if (timelineInfo[h] && !timelineInfo[h].puppet && timelineInfo[h].name === n) return animation(h);
            return undefined;
        },
        get bloom() { return sceneValue('bloom'); },
        set bloom(v) { if (has(general, 'bloom')) writeSlot(general.bloom, v, null); },
        get bloomstrength() { return sceneValue('bloomstrength'); },
        set bloomstrength(v) { if (has(general, 'bloomstrength')) writeSlot(general.bloomstrength, v, null); },
        get bloomthreshold() { return sceneValue('bloomthreshold'); },
        set bloomthreshold(v) { if (has(general, 'bloomthreshold')) writeSlot(general.bloomthreshold, v, null); },
        get clearenabled() { return sceneValue('clearenabled'); },
        get clearcolor() { return sceneValue('clearcolor'); },
        get ambientcolor() { return sceneValue('ambientcolor'); },
        get skylightcolor() { return sceneValue('skylightcolor'); },
        createLayer(config) { return createLayer(config); },
        destroyLayer(l) {
            const i = layerKey(l);
            if (i < 0 || destroyed[i]) return false;
            for (let k = 0; k < toDestroy.length; k++) if (toDestroy[k] === i) return true;
            push(toDestroy, i);
            return true;
        },
        getInitialLayerConfig(l) {
            const i = layerKey(l);
            if (i < 0) return undefined;
            try { return jsonParse(hostConfig(i)); } catch (e) { return undefined; }
        },
        sortLayer(l, index) {
            const i = layerKey(l);
            if (i < 0 || typeof index !== 'number' || index !== index) return false;
            let from = -1;
            for (let k = 0; k < orderList.length; k++) if (orderList[k] === i) from = k;
            if (from < 0) return false;
            let to = floor(index);
            to = to < 0 ? 0 : to >= orderList.length ? orderList.length - 1 : to;
            const order = list();
            for (let k = 0; k < orderList.length; k++) if (k !== from) push(order, orderList[k]);
            const moved = list();
            for (let k = 0; k < order.length; k++) {
                if (k === to) push(moved, i);
                push(moved, order[k]);
            }
            if (to >= order.length) push(moved, i);
            orderList = moved;
            orderChanged = true;
            return true;
        },
    }), 'thisScene');
    const storage = { __proto__: null, global: dict(), screen: dict() };
    const storageSize = { __proto__: null, global: 0, screen: 0 };
    const where = (location) => (location === 'global' ? 'global' : 'screen');
    const localStorageObject = freeze({
        get(key, location) {
            const held = storage[where(location)][text(key)];
            return held === undefined ? undefined : jsonParse(held);
        },
        set(key, value, location) {
            const w = where(location);
            const k = text(key);
            const json = jsonStringify(value);
            if (typeof json !== 'string') return;
            const held = storage[w][k];
            const size = storageSize[w] - (held === undefined ? 0 : k.length + held.length) + k.length + json.length;
            if (size > 65536) throw new RangeErrorC('localStorage is over 64 KB');
            storage[w][k] = json;
            storageSize[w] = size;
        },
        delete(key, location) {
            const w = where(location);
            const k = text(key);
            const held = storage[w][k];
            if (held === undefined) return;
            storageSize[w] -= k.length + held.length;
            delete storage[w][k];
        },
        clear(location) {
            const w = where(location);
            storage[w] = dict();
            storageSize[w] = 0;
        },
    });
    for (const [name, value] of [['engine', engine], ['input', inputObject], ['thisScene', thisScene],
        ['localStorage', localStorageObject], ['console', consoleObject]])
        defineProperty(G, name, { value, writable: false, configurable: false, enumerable: false });

    // ---- Bindings ----
    const records = dict();
    let runOrder = list();
    const byObject = dict();
    const sceneBindings = list();
    const hookNames = ['update', 'init', 'applyUserProperties', 'applyGeneralSettings', 'resizeScreen',
        'animationEvent', 'destroy'];
    const cursorNames = ['cursorEnter', 'cursorLeave', 'cursorMove', 'cursorDown', 'cursorUp', 'cursorClick'];
    const mediaNames = ['mediaStatusChanged', 'mediaPlaybackChanged', 'mediaPropertiesChanged',
        'mediaThumbnailChanged', 'mediaTimelineChanged'];
    function callHook(rec, fn, args) {
        culprit[0] = rec.index;
        let result;
        try {
            result = apply(fn, undefined, args);
        } catch (e) {
            rec.errors++;
            if (rec.errors <= 3) hostLog(2, rec.index, describe(e));
        }
        // Left on the binding when the watchdog ends the call, so that the host knows whom to fail.
        culprit[0] = -1;
        return result;
    }
    function args(...values) {
        const out = list();
        for (let k = 0; k < values.length; k++) out[k] = values[k];
        return out;
    }
    function valueOf(rec) {
        const p = rec.prop;
        if (p === 'text') return texts[rec.object];
        if (p === 'name') return names[rec.object];
        if (p === 'alignment') return alignment[rec.object];
        if (p !== '' && stringProps[p]) return strs[rec.object] ? strs[rec.object][p] : undefined;
        return rec.slot >= 0 ? read(rec.slot) : undefined;
    }
    function writeBack(rec, v) {
        if (v === undefined || v === null) return;
        const p = rec.prop;
        if (p === 'text') return writeText(rec.object, v, rec);
        if (p === 'name' || p === 'alignment') return;
        if (p !== '' && stringProps[p]) return writeString(rec.object, p, v, rec);
        if (rec.slot >= 0) writeSlot(rec.slot, v, rec);
    }
    function readHook(ns, name) {
        try {
            const f = ns[name];
            return typeof f === 'function' ? f : null;
        } catch (e) {
            return null;
        }
    }
    function isBare(f) {
        try {
            if (f.length !== 0) return false;
            const source = apply(functionToString, f, []);
            if (apply(sIndexOf, source, ['arguments']) >= 0 || apply(sIndexOf, source, ['[native code]']) >= 0)
                return false;
            const open = apply(sIndexOf, source, ['(']);
            if (open < 0) return false;
            for (let k = open + 1; k < source.length; k++) {
                const c = source[k];
                if (c === ')') return true;
                if (c !== ' ' && c !== '\t' && c !== '\n' && c !== '\r') return false;
            }
            return false;
        } catch (e) {
            return false;
        }
    }
    function instantiate(i, object, slot, prop, ownerEffect, ownerPass, head, factory) {
        begin();
        culprit[0] = i;
        const thisLayer = object >= 0 ? layer(object) : undefined;
        const owner = ownerPass >= 0 ? passConstants(ownerEffect, ownerPass)
            : ownerEffect >= 0 ? effect(ownerEffect) : thisLayer;
        const callArgs = args(thisLayer, owner);
        for (let k = 8; k < arguments.length; k++) push(callArgs, arguments[k]);
        let ns;
        instantiating = true;
        try {
            ns = apply(factory, undefined, callArgs);
        } catch (e) {
            instantiating = false;
            emit('x', i, cut(describe(e), 1024));
            culprit[0] = -1;
            return drain();
        }
        instantiating = false;
        const rec = { __proto__: null, index: i, object, slot, prop: '' + prop, head, ns, live: true, errors: 0,
            warned: false, shortcut: false, cursor: null, media: null, bare: false };
        let bits = 0;
        for (let k = 0; k < hookNames.length; k++) rec[hookNames[k]] = ns === null || ns === undefined ? null : readHook(ns, hookNames[k]);
        const cursor = list();
        let anyCursor = false, presses = false;
        for (let k = 0; k < cursorNames.length; k++) {
            cursor[k] = ns === null || ns === undefined ? null : readHook(ns, cursorNames[k]);
            if (cursor[k]) { anyCursor = true; if (k >= 3) presses = true; }
        }
        if (anyCursor) rec.cursor = cursor;
        const media = list();
        let anyMedia = false;
        for (let k = 0; k < mediaNames.length; k++) {
            media[k] = ns === null || ns === undefined ? null : readHook(ns, mediaNames[k]);
            if (media[k]) { anyMedia = true; bits += 256 << k; }
        }
        if (anyMedia) rec.media = media;
        if (rec.update) { bits += 1; rec.bare = isBare(rec.update); }
        if (rec.init) bits += 2;
        if (rec.applyUserProperties) bits += 4;
        if (rec.applyGeneralSettings) bits += 8;
        if (rec.resizeScreen) bits += 16;
        if (anyCursor) bits += 32;
        if (rec.animationEvent) bits += 64;
        if (presses) bits += 128;
        records[i] = rec;
        push(runOrder, rec);
        if (object >= 0) {
            if (!byObject[object]) byObject[object] = list();
            push(byObject[object], rec);
        } else {
            push(sceneBindings, rec);
        }
        emit('h', i, bits);
        culprit[0] = -1;
        return drain();
    }
    function live(i, hook) {
        const rec = records[i];
        return rec && rec.live && rec[hook] ? rec : null;
    }
    function overrides(i, json) {
        begin();
        const rec = records[i];
        if (rec && rec.live) {
            culprit[0] = i;
            try {
                const target = rec.ns.scriptProperties;
                if (target !== null && typeof target === 'object') {
                    const values = jsonParse(json);
                    const keys = ownKeys(values);
                    for (let k = 0; k < keys.length; k++) {
                        const key = keys[k];
                        if (!has(target, key)) continue;
                        const now = target[key];
                        target[key] = Vec3 && now instanceof Vec3 ? toVec3(values[key]) : values[key];
                    }
                }
            } catch (e) {
                rec.errors++;
                if (rec.errors <= 3) hostLog(2, i, describe(e));
            }
            culprit[0] = -1;
        }
        return drain();
    }
    function toVec3(v) {
        if (typeof v === 'string') {
            const p = apply(sSplit, v, [' ']);
            return new Vec3(+p[0], +p[1], +p[2]);
        }
        if (v !== null && typeof v === 'object') return new Vec3(+v.x, +v.y, +v.z);
        return new Vec3(+v, +v, +v);
    }
    const toDestroy = list();
    function destroyPending() {
        for (let k = 0; k < toDestroy.length; k++) {
            const i = toDestroy[k];
            if (destroyed[i]) continue;
            const own = byObject[i] || list();
            for (let b = 0; b < own.length; b++) if (own[b].live && own[b].destroy) callHook(own[b], own[b].destroy, list());
            for (let b = 0; b < own.length; b++) own[b].live = false;
            destroyed[i] = true;
            objectCount--;
            if (idOf[i] !== null && ids[idOf[i]] === i) delete ids[idOf[i]];
            const name = names[i];
            if (firstByName[name] === i) {
                delete firstByName[name];
                for (let o = i + 1; o < names.length; o++) {
                    if (names[o] === name && !destroyed[o]) { firstByName[name] = o; break; }
                }
            }
            emit('d', i, '');
        }
        toDestroy.length = 0;
    }
    function tick() {
        begin();
        refreshAudio();
        fireTimers();
        endedCallbacks();
        for (let k = 0; k < runOrder.length; k++) {
            const rec = runOrder[k];
            if (!rec.live || !rec.update) continue;
            const result = rec.bare ? callHook(rec, rec.update, list()) : callHook(rec, rec.update, args(valueOf(rec)));
            writeBack(rec, result);
        }
        destroyPending();
        culprit[0] = -1;
        return drain();
    }
    function oneOff(i, hook, value, writes) {
        begin();
        const rec = live(i, hook);
        if (rec) {
            const result = callHook(rec, rec[hook], args(value));
            if (writes) writeBack(rec, result);
        }
        return drain();
    }

    // ---- Interaction ----
    function cursor(json) {
        begin();
        const events = jsonParse(json);
        for (let e = 0; e < events.length; e++) {
            const ev = events[e];
            const hook = ev[0] | 0, object = ev[1];
            const own = object < 0 ? sceneBindings : byObject[object] || list();
            input[5] = +ev[2];
            input[6] = +ev[3];
            input[8] = +ev[6];
            input[9] = +ev[7];
            input[10] = +ev[8];
            for (let b = 0; b < own.length; b++) {
                const rec = own[b];
                if (!rec.live || !rec.cursor || !rec.cursor[hook]) continue;
                const event = {
                    worldPosition: vector(+ev[2], +ev[3], 0, 0, 3),
                    localPosition: vector(+ev[4], +ev[5], 0, 0, 3),
                    hitBox: ev[9] === null ? undefined : ev[9],
                };
                callHook(rec, rec.cursor[hook], args(event));
            }
        }
        return drain();
    }
    function animationEvents(json) {
        begin();
        const events = jsonParse(json);
        for (let e = 0; e < events.length; e++) {
            const ev = events[e];
            const own = ev[0] < 0 ? sceneBindings : byObject[ev[0]] || list();
            for (let b = 0; b < own.length; b++) {
                const rec = own[b];
                if (!rec.live || !rec.animationEvent) continue;
                callHook(rec, rec.animationEvent, args({ name: ev[1], frame: ev[2] }, valueOf(rec)));
            }
        }
        return drain();
    }

    // ---- Layers made by scripts ----
    let reserveFirst = 0, reserveNext = 0, reserveEnd = 0;
    function createLayer(config) {
        if (instantiating) throw new ErrorC('createLayer cannot be called from the global scope');
        let json;
        if (config !== null && typeof config === 'object' && typeof config[ASSET] === 'string') {
            json = jsonStringify({ asset: config[ASSET] });
        } else if (config !== null && typeof config === 'object') {
            json = jsonStringify(config, (key, value) => {
                if ((Vec2 && value instanceof Vec2) || (Vec3 && value instanceof Vec3) || (Vec4 && value instanceof Vec4)) {
                    let s = value.x + ' ' + value.y;
                    if (value.z !== undefined) s += ' ' + value.z;
                    if (value.w !== undefined) s += ' ' + value.w;
                    return s;
                }
                return value;
            });
        } else if (typeof config === 'string') {
            json = apply(sStartsWith, config, ['{']) ? config : jsonStringify({ asset: config });
        }
        if (typeof json !== 'string') throw new TypeErrorC('createLayer needs a configuration, an asset or a path');
        if (json.length > 262144) throw new RangeErrorC('a layer configuration over 256 KB');
        if (reserveEnd <= reserveFirst)
            throw new TypeErrorC("createLayer isn't available: no script of the scene calls it by name");
        if (reserveNext >= reserveEnd) throw new RangeErrorC('over ' + (reserveEnd - reserveFirst) + ' layers made by scripts');
        const answer = jsonParse(hostCreate(json));
        if (typeof answer.error === 'string') throw new TypeErrorC('createLayer: ' + answer.error);
        const i = answer.index;
        reserveNext = i + 1;
        names[i] = '' + answer.name;
        kindOf[i] = '' + answer.kind;
        idOf[i] = answer.id === null || answer.id === undefined ? null : '' + answer.id;
        if (!has(firstByName, names[i])) firstByName[names[i]] = i;
        if (idOf[i] !== null && !has(ids, idOf[i])) ids[idOf[i]] = i;
        effectsOf[i] = list();
        timelinesOf[i] = list();
        if (answer.size) imageSize[i] = [+answer.size[0], +answer.size[1]];
        if (answer.alignment !== undefined) alignment[i] = '' + answer.alignment;
        if (typeof answer.solid === 'number' && answer.solid >= 0) solidSlot[i] = answer.solid;
        if (typeof answer.text === 'string') {
            isText[i] = true;
            texts[i] = answer.text;
            textSlot[i] = answer.textSlot;
            const s = answer.strings || [];
            strs[i] = { __proto__: null, font: '' + s[0], horizontalalign: '' + s[1], verticalalign: '' + s[2],
                anchor: '' + s[3] };
        }
        objectCount++;
        if (slotObjects <= i) slotObjects = i + 1;
        push(orderList, i);
        return layer(i);
    }
    function reserve(first, end, json) {
        reserveFirst = first;
        reserveNext = first;
        reserveEnd = end;
        const gone = jsonParse(json);
        for (let k = 0; k < gone.length; k++) destroyed[gone[k]] = true;
        return 0;
    }
    function sizes(json) {
        begin();
        const rows = jsonParse(json);
        for (let k = 0; k < rows.length; k++) imageSize[rows[k][0]] = [+rows[k][1], +rows[k][2]];
        return drain();
    }

    // ---- Media ----
    const mediaFields = [['enabled'], ['state'],
        ['title', 'artist', 'subTitle', 'albumTitle', 'albumArtist', 'genres', 'contentType'],
        ['hasThumbnail', 'primaryColor', 'secondaryColor', 'tertiaryColor', 'textColor', 'highContrastColor'],
        ['position', 'duration']];
    function mediaEvent(hook, fields) {
        const event = {};
        const f = fields !== null && typeof fields === 'object' ? fields : {};
        if (hook === 0) event.enabled = f.enabled === true;
        else if (hook === 3) {
            event.hasThumbnail = f.hasThumbnail === true;
            for (let k = 1; k < mediaFields[3].length; k++) {
                const c = f[mediaFields[3][k]] || [0, 0, 0];
                event[mediaFields[3][k]] = vector(+c[0], +c[1], +c[2], 0, 3);
            }
        } else {
            const names = mediaFields[hook] || [];
            for (let k = 0; k < names.length; k++) event[names[k]] = f[names[k]];
        }
        return event;
    }
    function media(json) {
        begin();
        const events = jsonParse(json);
        for (let e = 0; e < events.length; e++) {
            const hook = events[e][0] | 0;
            for (let k = 0; k < runOrder.length; k++) {
                const rec = runOrder[k];
                if (!rec.live || !rec.media || !rec.media[hook]) continue;
                callHook(rec, rec.media[hook], args(mediaEvent(hook, events[e][1])));
            }
        }
        return drain();
    }

    // ---- The entry object ----
    function alloc(slots, playheads) {
        slotCount = slots;
        headCount = playheads;
        const s = slots > 1 ? slots : 1, h = playheads > 1 ? playheads : 1;
        vals = new F64(4 * s);
        kinds = new U8(s);
        dirtyFlag = new U8(s);
        dirtyList = new I32(s);
        heads = new F64(4 * h);
        headFlag = new U8(h);
        headList = new I32(h);
        return 0;
    }
    const entries = {
        alloc,
        setup,
        capture() {
            Vec2 = typeof G.Vec2 === 'function' ? G.Vec2 : null;
            Vec3 = typeof G.Vec3 === 'function' ? G.Vec3 : null;
            Vec4 = typeof G.Vec4 === 'function' ? G.Vec4 : null;
            return Vec2 && Vec3 ? '1' : '0';
        },
        seed(a, b) {
            state[0] = a;
            state[1] = b;
            state[2] = (a ^ 0x9E3779B9) >>> 0;
            state[3] = (b ^ 0x7F4A7C15) >>> 0;
            for (let k = 0; k < 8; k++) next();
            return 0;
        },
        setText(object, s) { begin(); texts[object] = '' + s; return drain(); },
        setString(object, prop, s) { begin(); if (isText[object]) strs[object][prop] = '' + s; return drain(); },
        userProperties(json) {
            begin();
            const changed = convertUserProperties(json);
            const keys = ownKeys(changed);
            for (let k = 0; k < keys.length; k++) {
                defineProperty(userProps, keys[k],
                    { value: changed[keys[k]], writable: true, enumerable: true, configurable: true });
            }
            return drain();
        },
        instantiate,
        overrides,
        init(i) {
            begin();
            const rec = live(i, 'init');
            if (rec) writeBack(rec, callHook(rec, rec.init, args(valueOf(rec))));
            return drain();
        },
        applyUserProperties(i, json) { return oneOff(i, 'applyUserProperties', convertUserProperties(json), false); },
        applyGeneralSettings(i, json) { return oneOff(i, 'applyGeneralSettings', jsonParse(json), false); },
        resizeScreen(i, width, height) { return oneOff(i, 'resizeScreen', vector(width, height, 0, 0, 2), false); },
        tick,
        // What a stopped call queued waits for the drain that follows.
        disable(i) { forget(); if (records[i]) records[i].live = false; return ''; },
        drain() { forget(); return drain(); },
        cursor,
        animationEvents,
        reserve,
        sizes,
        puppets(json) {
            begin();
            let rows;
            try { rows = jsonParse(json); } catch (e) { rows = null; }
            if (rows !== null && typeof rows === 'object') readPuppets(rows);
            return drain();
        },
        media,
        input,
        culprit,
        counts,
        audio,
        get vals() { return vals; },
        get kinds() { return kinds; },
        get dirtyList() { return dirtyList; },
        get heads() { return heads; },
        get headList() { return headList; },
    };
    // culprit[1] counts the entries running. The host reads it in its time limit's check: a
    // call of an entry with none running is in the promise jobs that call queued, which run
    // after it has returned.
    function entered(f) {
        return function () {
            culprit[1]++;
            try { return apply(f, this, arguments); } finally { culprit[1]--; }
        };
    }
    const entryNames = ownKeys(entries);
    for (let k = 0; k < entryNames.length; k++) {
        const value = O.getOwnPropertyDescriptor(entries, entryNames[k]).value;
        if (typeof value === 'function') entries[entryNames[k]] = entered(value);
    }
    return freeze(entries);
})
