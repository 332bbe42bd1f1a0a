// Our own Ed25519 verifier (used where the system has none) against the RFC 8032 vectors and
// signatures made by OpenSSL; the Linux suite adds fresh random ones on every run.
#include <gtest/gtest.h>

#include <string>

#include "base/base64.h"
#include "base/format.h"
#include "update/ed25519_verify.h"
#include "update/sha512.h"
#include "update/signature.h"

namespace tv {
namespace {

// Checks the SHA-512 and Ed25519 code against fixed answers, so a failure repeats on the next run.
// Keys, messages and signatures are kept as hex text in two tables, and unhex turns them into raw
// bytes before they reach ed25519::verify. One test expects both tables to verify in full; the
// next two change valid inputs bit by bit, or build keys and signatures that break an encoding
// rule, and expect false. The last one sends a vector through verifyDescriptorSignature, which
// takes its key as base64.
std::string unhex(std::string_view hex) {
  std::string out;
  // Testing i + 1 makes an empty text give an empty string and drops an unpaired last digit: "af8"
  // would give only the byte af.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    // std::stoi throws if a pair does not start with a hex digit, so such a typo in a table fails
    // the test with an exception. In kL, which is built before main runs, it would end the whole
    // program.
    out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  }
  return out;
}

// Holds hex text rather than bytes, as pointers to literals, so that the tables can be constexpr.
// Hex text contains no zero bytes, so no length is needed beside the pointers. A key takes 64
// digits and a signature 128; a message may be empty.
struct Vector {
  const char* key;
  const char* message;
  const char* sig;
};

// RFC 8032, section 7.1, tests 1 to 3.
constexpr Vector kRfc[] = {
    {"d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9"
     "b46bd25bf5f0595bbe24655141438e7a100b"},
    {"3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f1"
     "1d8c387b2eaeb4302aeeb00d291612bb0c00"},
    {"fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984d"
     "c6594a7c15e9716ed28dc027beceea1ec40a"},
};

// Random keys and messages (lengths around the hash's 128-byte blocks), signed with OpenSSL 3.0
// (`openssl pkeyutl -sign -rawin`).
constexpr Vector kOpenssl[] = {
    {"f341612d70f6ac92ca15753fb877f954211660c3073c3e6a9ad12d6be2db95be",
     "c6",
     "b884a7066666b16a578e035328314a664332182410d43e5e6c659a671cca78e29da816bee6b047b071286e27880e73423027573e72c75ba52a670c86aedfce0f"},
    {"8f20bd19302f904be3e4766a17db5a2f23ece565034ee8ccb6de38632d9b838c",
     "1723",
     "edcc78a9725e63dc228ea3065cd5430241fb70aed0b0321b79a00226faf0667e0f4daefedde32f068fde5b31b19980fe0927c73fbd9c62d9a78a9735d5098a00"},
    {"f876106a4ed096a3b600b674f96aec66c96504d8e8792b22048215ab168cda8a",
     "98f526838af3027de4eb2d678e67255a85d278ee9a2085ae67e77f6c1f6346",
     "baf6410b5bf96e51354b8cf2e51323e69d30cc5e51c8032cd7d30d7a435be22c3184347e71db10c3c3e6f570a88c3159c43232c53f57bb5080467dfc2c44f404"},
    {"1cb363c14b7066a1e486addbc6bb94b48af528b25002949ac1c25eba42a73aea",
     "7d23522d13844694932b0a7615bc7864b23c4dc1a60e2acd172a0b7e2b36b26e",
     "62576e05f315251cb9a0731221e02d539b726e3de4b2f837b34afbc235a1f8b86944189e04af81ea76ec327a4e8ad25b8df858218d19f076f26ab838e173000f"},
    {"95621acba92ced46a32c598ae4b627b3d4cca6c42aebc58d07c3e986ac236c67",
     "33c1a0ca61f9c9ef5299112c2b534e47e752e1687284c533c13c7581f9d5f67589a8aeefc25cae9cc388daaa7ee380fce3519b6208d9763ed0bf9d80755a58",
     "8186daa68a6b81c096a8864a38013aa1b97ef781bf8d00922f1e5d961e357901ad84d6e36da76b359dd5b30787cb2cd554af2cf200360e616318767a0aa80b03"},
    {"1bbd49380e5f3e9baffda6d8548e46556e2b42b6d967ecf1c4093b4df5d7a382",
     "07749a3f89336c9512b9326ef090281236ec912f1c222cb920702cf8083ff597dcaec3a145ef72b90ecb7e6960f9c23c1da3e74769a0151e284855e6bf7c4154",
     "8802ca11029c864799ff453fb71a962d3599fb5c0a02cf383d7e0be75f0f792f08efb59b4cc421c381b8ac605bc4600e493edb74085c9d61643834975bd37008"},
    {"6fa7aec4d78a65b52b97a7170b48fef4150e50f240ff71758aedf790ab7cdc8a",
     "adcaadd35600f8b49435b64767dd0d1176f9f94b1f6b58e505ec41e6fd5a713d878c3f4ba57258c12094cb4c927fc376f2e418f2ee80d9c206c7c4782a6333c11f632f08f1749bb5b6032d616a09b73c7c362ed3099835a441b462ce5a4f65340df350152eff7cb90101747b60a38c",
     "a06c6883a4dcb8f7f48262be6f9812864ba0f2fd62cb45feaf6ae96e69e128d52d93fcf0d100d4c830e26a0d3a4a2ad0284350fb450579270e7bc423be653b03"},
    {"8249614cb07aa9085f8f67463350de89e06145480df20c4c567c477340556474",
     "693958302c88f57040edb1fa181de10077ffdf79cb6ae3785902417c5169d26061e223bd002bb12160db92bb799b2caf6fadb6f3be1b2e3cb3e815cba01cf154e7feb14bb1e5293e2f2637669bcd7ec3a97e7103007d283dbd24a19ababade6714f362a5d8187e5b9052b21d080241fe",
     "b481c556cf15c74907e1ff111dd5d66e329668a0fe9404204f1ccaf0cde562972c47b34085b3bf040acfd0cb2f7c3d38dbc12e59156c01e67ce99b347dc7d507"},
    {"f75af28a59e9b33e596764bc3fe81b72f850d72a53aa12940192a2a8b0534636",
     "f96a107b43b34391f170b03f0dbe37d22f73217718dd0e974d6e9951a3ba11f2e22951ed875d460658dd60b7977793436c70e605ba4752a62d519d9038d1778566fdf97e06ab2a4ab1356ba2e865fa383fa8c7af57f15677023c9a5b0929ca9ac729d54de3686acaac81c78e0f90b148ac5d0c7ada795a6e34407b314c892b",
     "1ab3916b4f2fd70121f96e1f78cf19de4f21130cde0c18a8f383c040e2e3a7de43b3da79cb043922c43db44a909690996fe0621ce4ff945d183e9a218f1d7f0f"},
    {"a97c0c289a21f84edac0ea5cb9bd5c5e8c44feda2eef2513bada6060d6f21efb",
     "841a7551855f86962e4665539ab029c7e627a52ad54ad7ac9cd2dbb5a2d2b1e38efb1b72e73a0fbb68ff583e399dade977292fbf576eb0055208e6347b5b920b66f44133ddf69c26cd048d82cda4a280fbe6959a5cf70b0bafa7032b7b7f85ad66ca022f85e624e916c656751060b0e4f72db4fa0b99e2fb9dc7ff15f96f1732",
     "49a6a7cd7bc3cae66ad2be62475c7d53de814e2b3b4a2501b8827cc09e5a8e78e33137e4c66f83a29d5020eabd81e6eb909c4f67fdb53c926717f5a7a0a9cd09"},
    {"59ce9917663e2532884703184c8374fb68eff55aa5cba510223de43ba5526af4",
     "8a6c766cc867d2e59a5978ed8d5c57a511bdf556b28a9b657549f4aa67c3a153cac1f765bfce0b26cd1a1c5075a2a0ef6f38ec5123379dd27a5ae5330b99aa12943f18f3b943044b9e8ab3c8d7fb06a8f460f801084e2cd2780660670d60b551a6a336d69dff51ddcbebe72e325ac8533738ed2dbde0414e797e4ac410e300b34e",
     "7ba67d17a2b2688b713aa294ccb4df29f495a5142312f633af2672bd86b483418a33c1e877db0108dac0e9f07651d56c153387564c27f8ff2acfc90e246e6b0e"},
    {"bf791e3437b0b8a22c8e53468d734f9eda0ec704e819049a876f766be7e5b22a",
     "38e956c0db60b8e4f058bbed949708810539f5ebb438c8f44c1423e01304ac7821009195a30c1893d026dea7e61fb0a16c5a849ff7adbd7f2c97e614c4797f6ceced33efc98fe58108753325354ca5b4a1685015bfcf912d4534b9c5260a6f7db368d4c7630aec85ec4ca3b71bec7c26817f2f52bf8996076d41833514e33fb413d7a3e44a34ff4e4853579d588249e88647e69e8454ebcd8b5c233c953199ce12b7ea8cb841deb3bd20ff6978235f2fbfd7673e80e644815ea59df98bf9500598b6a0eea285af19",
     "968124d01bfd81bd9c08de65c74506f648a5450e95b5fecba2b67b736dac6ef041551dd988859a48f332c8ff7f8e6eaadb2db5b30f284526c95d7ebd1e983a04"},
    {"53528b9e76fd568217ffeb193045692486d4f03df3bb2c7d87d75ba44a26f8d6",
     "9c8f35dd3a1d912b0b4f759a42293acdd568858c779d6b83a0f3bf67f84c0a82842dced9c79e77a3700ca70ce4d2265c9ed5b32dc28c7e89f29f1d903ec1a311d5c7220b4959072b0a9035162f3387fb2283155b350d6d3e56a7739b80978d6240ab349ff6daa1db9fcd6eaef407ee63eca122067b306c82592154209abde06aae6ea8a57fc8d258ae383aa87b61afb05c80f04360b184be850b16c2bb616224801dad9ff546ad2513bcf131f4f355c2083dba49a45225be649ef23c63a4534eb9ed9f1610392e77a7f73d2b9e57bfcd6156b499f42dcd729ffcb220988dc9c01aac46862164537112a0ca0c8a9f1851e859a5acd14327f65d8e2a9e3347e8",
     "65862a3c075ee869f509299f2817b326a2e27664253d94ae464952fade1209ec1e13bec8e464cdbb0bf1e74c25d13cec26b8a82459bc880502287d35bb77d300"},
    {"652b3388de35364745b964dec5eba1f49d80b584058fa59a706e84352206d7e4",
     "03b68f966369e7113a3857b795984d4096a4a0f402d826de5d29c5d1bc429d6d34b95258a0649697a97c7c63ae736451bd3ffedf056e9ceaa83b43e87c34c58bc01547164b8377a2a03d8a1ab33de3844a1fec8078d73dcb0b29eab226273b3ba10d694106001c8e6025e21d85f21787ee12cb92593eb6616d05dcdc1448949f59bdbec38e8836d772f0d9a84f0a3d4af44a2307951fe65afaf3b8a0f54a7e173eb32db6e9c63cc7f0df7ea5479c1dd70fecbe276fb032b1dda52498a1de11913f98b26118e4f99a890b0aeeda6d3ae682b394a2a17817f3d258404b8639eadc49d406c425734587fa043ee839be14925bcf467dd56bd63f4024d6d75d8004b5",
     "945d43ae636cbc42a7975fb17449f5c84d90fd5a2a1af73a119c40cc39833303b4c958d865d1824be2f40cba62d0c0bfed533653c106b7a864a08f0441df5502"},
    {"9baf3e1cbcb60845634b2bc82247dc4c286c80831f9a6176de1d791f86af9966",
     "ca4a8973469c0bb917c8d30aa28593bb64fe9b19c7e8cc53a0740e02603d6b45183c7b2f89e5bf965e4e231f3a0537f479b27f859611abb52ee6ff7607ba489459147c84eae8a00837747f7f80f92f4f4c549345f194e36bd0c82cf745ee736ad084b2c9294c972882562565fc4a203d9957972c0b2df2a6ff4a31cd09846ef6a73cbb5decae3933045829325245bc4acd07ef72e919ab6faea09f4be48703548c8afbad25b115f34b6e6cc9400b162d83a6a9d6ea5f4709f700af4b5ae8657e1fa7e90c981e7fb4eebdfd5779d78016ef572f9bba53a7daf530443bcc88e5dceea162ef82087583d2dbbb8d2fee7782b93cd6601c26e9c2401e0aa1e53f3bdb453ddacd24caf71a142c9a9bfaa7360b2186f66bf80c932e02093a8071d63da043bb6c2be0a98007e46c20d8",
     "c56f4eac1dbc063f9e34a6291be43b7df9e38f29ee57283faba264714e3a8e92651b1aec0be2f9323093fa699863b85fb8879c68f781a444eda96bfe9082a508"},
    {"8f41feedd91683a327c52e3947593a6f9cccb2b83fcb05a81c3c9eac6f13798b",
     "549e35520320cddc420c5ff9525a91dc4fdecce5f4f956e6f676d4f9ececa9450826efee93832e",
     "06805f56f48e449a6b4f24ffd964acec89e76629b9e937490f03ea25bc7cb6623deae7c9f16e6f9b77df09f596af54a7424166e49f0a069c4c39ab196b05b807"},
    {"a19379c69c8c1bb830242d4fefaa90569b4fa0cdc1f3e634e757a0b220b6a478",
     "9f464bcb6d3f8f2c8027d1d3f277ed3095840b2ec0548003417927c9e4fcb27aa2c122861b9a9cb0d56208b309ee59fd4a9738eed343e264c95b2dd6856ce0ca9f553790aef6558100a2de8dc4e124bc0e2f9f44228288d14129c0065540c2d325752f779de99492d313fb2a725aa6aee176ea9b3c7a39deb589848954893b652099d30af1089dc076bda1a808547d8f059be4cfe165dc6235b0a4ad9bc645515d50a61f07f8a40b8dffd3e6a95221a87cd65751ea2007d72d6b196d88ccdd9faef1f3a2334a301f7dbe98759c7f4e8f9c98fd13d6c1fb1579c45a34535d7472",
     "c3274bb0c7de902d7c7375f4e45dad63923b3e46e967a68c215457d3af82374bafaf23902ec3efcc5fc7c297c06d33812355837cd5e701c26c0153076063a402"},
    {"ef949351c2ada3498bab1a2e51c0491a3ae3bf7d4c2b768cc6fd89b765a8b5f0",
     "c703d5482f2ec0b081e723276b28504f948628823e2e34176d732dba6026acf12c7b1ca5ca8f347c674b6845edc60de7ef04a14aea74b8f6bb01494dbce6f4cbc39c2f7baea15eaa34d59b76301225cb8922e6e07765704d5053a5b17a93e45a6861400d67c1617f",
     "eecb47207165847f3cb370363967bc678e40a9f1464869026c5ea86e5118c9cb1e7e88c48fde77c2900c405241ea5aed23a441386754629aa4cd343212a54300"},
    {"3eb5796e3d66ea64e37f00f9e025b9427703943e0c6327dc60b0b433576f027e",
     "3cd767a76ab47d230b8949c13439fd63d691c51fc1b871bbddf3ac7411e42aa42416499e1dd2a4d56f9f7f01d2c66041333f17b464802b3f61d9f6d0fb53211cacfd645c0ed4770e929e5e08a5142db3b121465a4c610b462efbbd0aee3cc104633c3fe787fcc0d406cad1be5dc34b7bb6602445e4d2f95bdd3f6eb908a6b87dd2c146744fb5bcd596bc265dddd1c91ac512400709556b2e00fdcdf9730a4609003823cc4c647309a93d922b0b9828928cc54a98537527f50f8201796c429a6ba89a89f1338d2964f27a4d97cff629e56e127959c84462f10893f9be2f2268d68bd3da6ad0a141e9f27976b8697b2b985f30f99846dc2939f6a2c026e0f6b162079deeefb7cb854b67246b17d314dc375146d65922a656d629c0685862cbad656ce3c9f8ce2d67285f3e5215e4204cfb53b7b3e71ef3c85a2367d277b2063362611823d901e4c78ad574c799f8cfbdb225c2026171da1d514dc8af1943c9b44fcd84bd3ecab7c41b36ca4e19becc580f3315cef928a5c8cb0251992045604247",
     "aa906ba1dbf68d5ed583c5a32c42ebb042ec716f6ae3ce5429f32dfbe3783af51f48e33721e55c71ae79dce5dfafddb5a55097ca7ae088ad54e57b184bd75a00"},
    {"7f727e373bd9b9349126d2b7cd1a1690b1744c42f1d212b5b2d6193de149eb35",
     "81b60f5b8d20c68b0ffc48c4b149660d26efffcb0c5f6a854645773fb822de7ac5b423d9158a7afcbce496c1ee5297cdc792b91f65358f4214a00167231547de07410dd5eaaea1900a9005bcb6002a7d6adf8d60f5dc08c3586ed8c9e258832d5e8aaa55ceab05fb53680ba55436123a387d26305c41999deb05ab309a5085fc6b4a5195105becb1b29e567793ff60a7d26128b8aecfa888ab64cc59673080caf81e107070634920be034d8dd04c41e19378fffbf4a4ead6c1f9748641776548d7ae87bc1e3b1b72c224b0a75de8ec77db1a298742ff68e5bc838345b37a7a0de6c48632579e27dabd4459656ebf5ef458cac46c7b9e89745335c5ad5c8674f6f95a494021f09cb2eebeb77351f86bea79829e817c48e25024f2",
     "80730331913e44b5897f75855e2eb40d46c4b57d2b2822b453bb3b00299211178856e94889689b1ac8627d77acc37ebef4dedc43f32090cbd6ced5fec5a6460d"},
    {"2527b29e7e0dd4e466185bf086b9624ad33821cf938c1e477b4de0019bb03818",
     "a13202f5d9bffb8db10669f207607bc241f28b21bad6dd854952fff8fb91bcb610cd5eb895a7bf1018aa69eb806be01eff5aed039a5704beb7a507c2d76046d617047c0fe10d12ff1f351a73cf63f67690fb2ea2ebf193a221bdb3f58e0f76ddacf3b3e10c072634f1e748c0caa1589243eda8ad959f182aadbb8ed11ba38c4736ecca48725f6bd892a7489b4cc70edea7ef6aca4bffec2502ee09bd3dc89d27b2d432e4f99a01fc895154b0d3ba3379fc17cfa9348bc9d186ea318e26673538eee2ef5ad681f46e2ee0080c0fdccbe19b0d141318383b739620718bb9c6fb0a71c67ef58c5d5f29a7d97c2f47eb77a3c4a4e56f23ce54a45d4a27323f843341a1f3997807f2da1564747b01914d",
     "e7aa02a4a02aafa6af48a6a994486b5698cc18ce03961b4f0223c02b57d6b08d531587fb50c545af8714a175cffd75892f8a3146f206c2de8353b3aa7c0bb006"},
    {"f752f61c8fc8ecadfca7ba797f1abe2d39371535d96a43ca9c52ed121c5d291d",
     "47cf51947006d79580a6abf9f00a8d55ca388f071ee63870ab86810722bef55e2a7e2e632bb33e349f8fa101296a8c27d61a508ee7e93224f1f999663e7b8641a148fde5bc1b111a633178cecb63123e210e62312a6f9a81efae6382af38f7aefed30638165d443c25ca3f43aff4d827f2cb6a3ad6878ab9102a986c8aaec111efded8148a9fd0f044f7540e4f7de0983ecebd408607565db8bb155543a5e8555d39a5ac564e28137ec55a77a5d460b6aa53cca254d32f9b02e585180ea181260d42f10143df0acd5735503d35ec38d2a5f43429da12f71b91fa28034600d29f47aa227066acbef8b1e640294a617c9cfe561b89bd8e68f9fdbe8bad51153369be982e98de9547ca5023a208b5d62360fb1da000955c5ebb4aaacf77c887b7e72fafa5b22cc6157da3cf1558b1d10acebb9fbf54bee0d5b39344abed26a2f522e2",
     "06dd65fc740b13385533eb2ee0857a0d03c77485e99b5868e26736188981286946e94c56fd6238a5f5b9095b2ba26c984543b921e19dbeec7ceae286a6cc1e07"},
    {"9460b564ee040e750893d7e0dde7d53d02871958189006a547f4c864faeab9ca",
     "d54879900ae11ac591522d1c832c8cc7d9be1bd2f79e2c6fe3aabbe6ef07b961036ce01a5aa59c40b5a15c924cee7ac4a2a7c0b562964f972f7ca3ce6b9df8add946a12a44d8710e8c421852d06e3da22e29681257806c8b29459d7e8def0e25a4c4123619992b224c5d05296cb6df35f3e812d1a750bed482e45e09f37d9d3a01c2a0063f56f1cfaed6d5e5b1e4da005f7a89e6545e3510db63d4d273136fb670411ef13daca424a7d3fc0671bda2d35f608dafb1ee5ef3daddfa7d54a44b577b61ad132132c034b20a0aff2166e6f0f2ad657ada8cffa85be324220afe5082e490d0d166645ee6fbd1d0b4ec09fbe6fc9bd2e0a97107d61b9fc449ff29d285bc9ab1374bd600fe97f1e034e6826dba18b73b6443e1f31296520f6703a0fa01a2b7f97720cb87c091418b721fa2e747753858244478f14b2d237f8fae13520a5c4026f154ba03abbce0d135b5d1ba520364c360974235ceb7554696d74ee873a675fb93ae4d8085faaa1a0f9b793609dc02a0",
     "f0e4da541dc0f5290ee47fd13e02b4a3d75e52de409eff2220287e9486875e90f2a7302c103962230e3e251307a5e6fb2d6212ec2b2fc74c8422fdd83eb09f0f"},
};

// Ed25519 verification hashes with SHA-512, so this test helps to tell a fault in the hash from
// one in the curve arithmetic. Padding adds at least one marker byte and a 16-byte length, so 111
// bytes are the most that fit in one 128-byte block, and the 112-byte input needs a second. The
// million bytes fill 7812 blocks and leave 64 bytes over, which exercises a long chain of blocks
// with a partial one at the end.
TEST(Sha512, KnownDigests) {
  struct Case {
    std::string input;
    const char* digest;
  } cases[] = {
      {"", "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2"
           "877eec2f63b931bd47417a81a538327af927da3e"},
      {"abc", "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c"
              "23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
      // 112 bytes: the length no longer fits behind the data in the last block.
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopq"
       "rsmnopqrstnopqrstu",
       "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018501d289e4900f7e4331b99dec4b54"
       "33ac7d329eeb6dd26545e96e55b874be909"},
      {std::string(1000000, 'a'),
       "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973ebde0ff244877ea60a4cb0432ce577c"
       "31beb009c5c2c49aa2e4eadb217ad8cc09b"},
  };
  for (const auto& c : cases) {
    const auto d = sha512(c.input);
    // Here %x writes each byte of the string as two lower-case hex digits. The view is given its
    // length explicitly because a raw digest may contain zero bytes.
    EXPECT_EQ(sprintf("%x", std::string_view(reinterpret_cast<const char*>(d.data()), d.size())),
              c.digest)
        << c.input.size();
  }
}

// The verifier hashes the signature's first half, the key and the message in one go, so the
// message starts 64 bytes into the hash input. With padding, a 47-byte message is the longest that
// stays within one block: 64 + 47 + 1 + 16 = 128. That is why messages of many lengths matter
// here, and not just many keys.
TEST(Ed25519, ValidSignaturesVerify) {
  // The unary plus turns the two arrays, whose lengths differ, into pointers of one type that a
  // single loop can walk.
  for (const auto* table : {+kRfc, +kOpenssl}) {
    // A pointer no longer knows its array's length, so the length is looked up by comparing
    // addresses. A third table would need its own branch here, or it would be walked with the
    // length of kOpenssl.
    const std::size_t n = table == kRfc ? std::size(kRfc) : std::size(kOpenssl);
    for (std::size_t i = 0; i < n; ++i) {
      const Vector& v = table[i];
      EXPECT_TRUE(ed25519::verify(unhex(v.key), unhex(v.message), unhex(v.sig))) << v.key;
    }
  }
}

// Any single flipped bit in key, message or signature must fail.
TEST(Ed25519, EveryFlippedBitFails) {
  // Short messages keep this affordable, as each bit costs one full verification. kRfc[2] has a
  // 2-byte message and takes 256 key, 512 signature and 16 message flips; kOpenssl[0] has one byte
  // and takes 8 message flips instead of 16.
  for (const Vector& v : {kRfc[2], kOpenssl[0]}) {
    const std::string key = unhex(v.key), message = unhex(v.message), sig = unhex(v.sig);
    // Takes the text by value, so the caller's copy stays intact and each round differs from the
    // valid input in exactly one bit. Bit 13, for example, is in byte 1 with the mask 1 << 5.
    auto flipped = [](std::string s, std::size_t bit) {
      s[bit / 8] ^= static_cast<char>(1 << (bit % 8));
      return s;
    };
    // A changed key may decode to another point or to none at all, and both have to end in false.
    // The last bit, 255, is the sign of x, so flipping it gives the mirrored point with the same
    // y.
    for (std::size_t bit = 0; bit < 8 * key.size(); ++bit) {
      EXPECT_FALSE(ed25519::verify(flipped(key, bit), message, sig)) << "key bit " << bit;
    }
    // Bits 0 to 255 belong to R and 256 to 511 to S. Setting one of the top three bits of S lifts
    // it above L, so those rounds meet the range check, while flips in the low bits generally
    // leave S in range and have to fail at the point equation.
    for (std::size_t bit = 0; bit < 8 * sig.size(); ++bit) {
      EXPECT_FALSE(ed25519::verify(key, message, flipped(sig, bit))) << "signature bit " << bit;
    }
    // Key and signature stay well formed here, so the changed hash is the one thing that can cause
    // the refusal.
    for (std::size_t bit = 0; bit < 8 * message.size(); ++bit) {
      EXPECT_FALSE(ed25519::verify(key, flipped(message, bit), sig)) << "message bit " << bit;
    }
    // An appended zero byte changes the length but no existing byte. It would slip through if zero
    // padding were hashed without the message's true length.
    EXPECT_FALSE(ed25519::verify(key, message + '\0', sig));
  }
}

// L, the order of the base point, little-endian.
const std::string kL = unhex("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");

// Adds L to the S half: the point equation still holds, but S is no longer below L.
std::string withSPlusL(const std::string& sig) {
  // The first 32 bytes, R, are copied unchanged; the loop rewrites just the second half.
  std::string out = sig;
  unsigned carry = 0;
  // Runs from the lowest byte up, because S and L are both little-endian and the carry has to move
  // towards the higher bytes.
  for (int i = 0; i < 32; ++i) {
    // The casts to unsigned char matter where char is signed: a byte such as ed would otherwise be
    // added as a negative number and spoil both the sum and the carry.
    const unsigned v =
        static_cast<unsigned char>(out[32 + i]) + static_cast<unsigned char>(kL[i]) + carry;
    // Stores the low eight bits. For the signature used below, the first bytes give 08 + ed = f5
    // without a carry; the second give 5a + d3 = 12d, so 2d is stored and 1 is carried.
    out[32 + i] = static_cast<char>(v);
    carry = v >> 8;
  }
  // No carry is lost after the last byte: a valid S is below L, and L is below 2^253, so the sum
  // stays below 2^254 and fits in 32 bytes.
  return out;
}

// Each row replaces the key or the signature of one valid vector and keeps the message. L times
// the base point is the neutral point, so S + L gives the same product as S, and the range check
// alone can refuse that row. The rows with a wrong length require the verifier to return false for
// strings of another size, including empty ones.
TEST(Ed25519, MalformedInputsNeverVerify) {
  const Vector& v = kRfc[1];
  const std::string key = unhex(v.key), message = unhex(v.message), sig = unhex(v.sig);
  std::string sIsL = sig;
  // Overwrites S and keeps R. L is the smallest value that is out of range, so this row sits on
  // the boundary. It acts like S = 0 in the point equation and would fail there as well, unlike
  // the S + L row.
  sIsL.replace(32, 32, kL);
  // y = p (= 2^255 - 19) is no canonical field element; y = 2 has no x on the curve.
  const std::string yIsP = unhex("edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f");
  std::string yIsTwo(32, '\0');
  // A key stores y in its low 255 bits, lowest byte first, so setting byte 0 gives y = 2 with a
  // clear sign bit.
  yIsTwo[0] = 2;
  // y = 1 is the neutral point (x = 0); with the sign bit set it is no encoding at all.
  std::string negativeZero(32, '\0');
  // Gives y = 1, for which the curve equation leaves x = 0 as the one solution.
  negativeZero[0] = 1;
  // The top bit of the last byte is the sign of x. Zero has no negative counterpart, so a decoder
  // has to refuse this combination instead of negating x and carrying on with the neutral point.
  negativeZero[31] = static_cast<char>(0x80);
  struct Case {
    const char* name;
    // Strings rather than char pointers, since raw keys and signatures can contain zero bytes and
    // the length is part of what is tested.
    std::string key, sig;
  } cases[] = {
      {"S + L", key, withSPlusL(sig)},
      {"S = L", key, sIsL},
      {"S all ones", key, sig.substr(0, 32) + std::string(32, '\xff')},
      {"key y = p", yIsP, sig},
      {"key not on the curve", yIsTwo, sig},
      {"key x = 0 with sign bit", negativeZero, sig},
      {"key of zeros", std::string(32, '\0'), sig},
      {"short key", key.substr(0, 31), sig},
      {"long key", key + "x", sig},
      {"short signature", key, sig.substr(0, 63)},
      {"long signature", key, sig + "x"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) EXPECT_FALSE(ed25519::verify(c.key, message, c.sig)) << c.name;
  // The control: the same key, message and signature do verify unchanged, so the refusals above
  // come from what each row altered and not from a broken starting vector.
  EXPECT_TRUE(ed25519::verify(key, message, sig));
}

// The descriptor check on top of the platform's verifier, also where there is no OpenSSL.
TEST(Ed25519, DescriptorSignatureWithRfcVector) {
  // This vector has a message of two bytes, af 82, neither of them plain ASCII, so the check also
  // has to treat the message as raw bytes rather than text.
  const Vector& v = kRfc[2];
  // The 32 raw bytes become 44 base64 characters, the form in which verifyDescriptorSignature
  // expects its key.
  const std::string pub = base64Encode(unhex(v.key));
  // The signature is accepted in two forms: as 64 raw bytes here, and on the next line as 88
  // base64 characters followed by a line break.
  EXPECT_TRUE(verifyDescriptorSignature(unhex(v.message), unhex(v.sig), pub));
  EXPECT_TRUE(verifyDescriptorSignature(unhex(v.message), base64Encode(unhex(v.sig)) + "\n", pub));
  // One extra byte in the message must undo the match even though key and signature are both
  // genuine.
  EXPECT_FALSE(verifyDescriptorSignature(unhex(v.message) + "x", unhex(v.sig), pub));
}

}  // namespace
}  // namespace tv
