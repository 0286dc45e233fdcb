#pragma once

// The animated page the web benchmarks show: a canvas redrawn on every animation frame, a
// yellow square moving across a dark blue ground.
namespace vorlith::bench {

inline constexpr const char* canvasPage = R"(<!doctype html><body style="margin:0;background:#102030;overflow:hidden">
<canvas id=c></canvas><script>
const canvas = document.getElementById('c');
canvas.width = innerWidth; canvas.height = innerHeight;
const g = canvas.getContext('2d');
let x = 0;
function frame() {
  g.fillStyle = '#102030'; g.fillRect(0, 0, canvas.width, canvas.height);
  g.fillStyle = '#f5c542'; g.fillRect(x, canvas.height / 2 - 40, 80, 80);
  x = (x + 4) % (canvas.width - 80);
  requestAnimationFrame(frame);
}
requestAnimationFrame(frame);
</script></body>)";

}  // namespace vorlith::bench
