// Writes an LZH archive through jLHA's library, which can do what the jlha
// command cannot: header level 3 and -lz5- members.
// Usage: java JlhaWrite ARCHIVE METHOD LEVEL FILE...
import java.io.File;
import java.io.FileOutputStream;
import java.nio.file.Files;
import java.util.Date;
import jp.gr.java_conf.dangan.util.lha.LhaHeader;
import jp.gr.java_conf.dangan.util.lha.LhaOutputStream;

public class JlhaWrite {
    public static void main(String[] args) throws Exception {
        try (LhaOutputStream out = new LhaOutputStream(new FileOutputStream(args[0]))) {
            for (int i = 3; i < args.length; ++i) {
                File file = new File(args[i]);
                LhaHeader header = new LhaHeader(file.getName(), new Date(file.lastModified()));
                header.setCompressMethod(args[1]);
                header.setHeaderLevel(Integer.parseInt(args[2]));
                out.putNextEntry(header);
                out.write(Files.readAllBytes(file.toPath()));
                out.closeEntry();
            }
        }
    }
}
