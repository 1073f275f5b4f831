// What the report's page uses from three.js, bundled into one script that sets window.THREE.
export {
  AmbientLight, BufferAttribute, BufferGeometry, Color, DirectionalLight, DoubleSide, Group,
  Mesh, MeshLambertMaterial, MeshPhongMaterial, PerspectiveCamera, Points, PointsMaterial,
  Scene, SphereGeometry, Vector3, WebGLRenderer, Box3, Sphere,
} from 'three';
export { OrbitControls } from 'three/examples/jsm/controls/OrbitControls.js';
