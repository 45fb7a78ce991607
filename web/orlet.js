// The program's side of the page, placed inside orlet.js ahead of the compiled program (it sees
// the program's file system FS and memory HEAPU8, and the program's EM_ASM calls see it).
//
// - Saves become downloads. A save writes a temporary file beside its name and renames it into
//   place once every byte is written, so the rename to a .qsm or .mem name is the moment a save
//   is whole: the file is then handed to the browser as a download of the same name (and stays in
//   the page's file system, where Ctrl+L finds it again until the page is left).
// - The code editor's text is kept in the browser's storage (one string, one character per byte)
//   and restored when the page is opened again.
// - Texts the page gives the program (a dropped or opened file) are copied in as bytes.

var ORLET_STORAGE_KEY = 'orlet.source';

function orletOfferDownload(path) {
  var name = path.replace(/^.*\//, '');
  var blob = new Blob([FS.readFile(path)], { type: 'application/octet-stream' });
  var link = document.createElement('a');
  link.href = URL.createObjectURL(blob);
  link.download = name;
  link.style.display = 'none';
  document.body.appendChild(link);
  link.click();
  link.remove();
  setTimeout(function () { URL.revokeObjectURL(link.href); }, 60000);
}

Module['preRun'] = [].concat(Module['preRun'] || [], [function () {
  var rename = FS.rename;
  FS.rename = function (from, to) {
    rename.call(FS, from, to); // throws, and offers nothing, when the rename fails
    if (!/\.(qsm|mem)$/.test(to)) return;
    try {
      orletOfferDownload(to);
    } catch (e) {
      // The save itself is done; only the download failed.
      err('The saved file ' + to + ' could not be offered as a download: ' + e);
    }
  };
}]);

// Called by the program with the editor's joined text as bytes.
function orletStoreSource(bytes) {
  var text = '';
  for (var i = 0; i < bytes.length; i += 8192)
    text += String.fromCharCode.apply(null, bytes.subarray(i, i + 8192));
  try {
    localStorage.setItem(ORLET_STORAGE_KEY, text);
  } catch (e) {
    // Storage turned off or full: the text is simply not kept.
  }
}

// A malloc'ed zero-terminated copy of the kept text for the program, or 0 when none is kept.
function orletStoredSource() {
  var text = null;
  try {
    text = localStorage.getItem(ORLET_STORAGE_KEY);
  } catch (e) {
    text = null;
  }
  if (text === null) return 0;
  var bytes = new Uint8Array(text.length);
  for (var i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i) & 0xff;
  return orletCopyIn(bytes);
}

// bytes as a malloc'ed zero-terminated buffer in the program's memory.
function orletCopyIn(bytes) {
  var at = _malloc(bytes.length + 1);
  HEAPU8.set(bytes, at);
  HEAPU8[at + bytes.length] = 0;
  return at;
}

// Loads a file's bytes into the code editor, as Ctrl+L loads a file; name is the file's name.
Module['orletLoadBytes'] = function (bytes, name) {
  _orletLoadText(orletCopyIn(bytes), orletCopyIn(new TextEncoder().encode(name || 'a file')));
};

function orletStarted() {
  Module['orletStarted'] = true;
  if (Module['onOrletStarted']) Module['onOrletStarted']();
}

function orletFirstFrame() {
  Module['orletFirstFrameAt'] = performance.now();
  if (Module['onOrletFirstFrame']) Module['onOrletFirstFrame']();
}
